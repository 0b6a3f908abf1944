// onscreen_pad_win32_logo.cpp: the Win32 pad's logo, decoded with WIC and painted fitted into
// its box.
#include "onscreen_pad_win32.h"
// Needs the types of windows.h.
#include <wincodec.h>

#include <algorithm>
#include <cmath>

namespace companion {

// The logo as pixels over the window's background; an empty logo when WIC cannot decode it.
Logo DecodeLogo(const VlqxString& path, bool comReady) {
    Logo logo;
    if (path.empty() || !comReady) return logo;
    IWICImagingFactory* factory = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICBitmapSource* converted = nullptr;
    const std::wstring file(path.begin(), path.end());
    UINT w = 0, h = 0;
    std::vector<std::uint32_t> bgra;
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))) &&
        SUCCEEDED(factory->CreateDecoderFromFilename(file.c_str(), nullptr, GENERIC_READ,
                                                     WICDecodeMetadataCacheOnDemand, &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)) &&
        SUCCEEDED(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame, &converted)) &&
        SUCCEEDED(converted->GetSize(&w, &h)) && w > 0 && h > 0 && w <= 4096 && h <= 4096) {
        bgra.resize(static_cast<std::size_t>(w) * h);
        if (FAILED(converted->CopyPixels(nullptr, w * 4, static_cast<UINT>(bgra.size() * 4),
                                         reinterpret_cast<BYTE*>(bgra.data()))))
            bgra.clear();
    }
    if (converted != nullptr) converted->Release();
    if (frame != nullptr) frame->Release();
    if (decoder != nullptr) decoder->Release();
    if (factory != nullptr) factory->Release();
    if (bgra.empty()) return logo;

    // StretchDIBits copies without blending: mix the transparency in here.
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const unsigned back[3] = {GetBValue(face), GetGValue(face), GetRValue(face)};
    for (std::uint32_t& p : bgra) {
        const unsigned a = p >> 24;
        std::uint32_t mixed = 0;
        for (int c = 0; c < 3; ++c) {
            const unsigned v = (p >> (8 * c)) & 0xFF;
            mixed |= ((v * a + back[c] * (255 - a) + 127) / 255) << (8 * c);
        }
        p = mixed;
    }
    logo.width = w;
    logo.height = h;
    logo.pixels = std::move(bgra);
    return logo;
}

void PaintLogo(HDC dc) {
    const Logo& logo = g_pad.logo;
    if (logo.pixels.empty()) return;
    // Fitted into its box, keeping its proportions.
    const int boxW = Px(PadLayout::kLogoWidth), boxH = Px(PadLayout::kLogoHeight);
    const double scale =
        std::min(static_cast<double>(boxW) / logo.width, static_cast<double>(boxH) / logo.height);
    const int w = std::max(1, static_cast<int>(std::lround(logo.width * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(logo.height * scale)));
    const int x = Px(LeftOf(PadLayout::kMargin, PadLayout::kLogoWidth)) + (boxW - w) / 2;
    const int y = Px(PadLayout::kMargin) + (boxH - h) / 2;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = static_cast<LONG>(logo.width);
    info.bmiHeader.biHeight = -static_cast<LONG>(logo.height);  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetStretchBltMode(dc, HALFTONE);
    SetBrushOrgEx(dc, 0, 0, nullptr);
    StretchDIBits(dc, x, y, w, h, 0, 0, static_cast<int>(logo.width), static_cast<int>(logo.height),
                  logo.pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
}

}  // namespace companion
