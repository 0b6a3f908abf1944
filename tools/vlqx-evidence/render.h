// render.h: vlqx-evidence render, a pen record drawn as the companion draws a signing.
#pragma once

#include <cstdint>
#include <string>

struct RenderRequest {
    std::string record, out;
    std::string size;  // "WxH": the strokes fitted into it; empty: their extent
    std::string ink = "FF000000";
    std::int32_t inkWidth = 3;
    double dpi = 0;
};

/// The exit code: 0 written, 1 the record or the image failed, 2 a bad option.
int Render(const RenderRequest& request);
