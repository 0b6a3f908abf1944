// demo_pdf.h: the demo's last step, a PDF signed with the signing's ink and evidence through
// VLQX7310_PdfSign.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "vlqx7310.h"

struct PdfOptions {
    std::string in, out, cert, key, field, rect, tsa;
    std::uint32_t page = 1;
    bool Wanted() const { return !in.empty(); }
};

// --pdf IN --pdf-out OUT --pdf-cert FILE --pdf-key FILE (--pdf-field NAME | --pdf-page N
// --pdf-rect X,Y,W,H) [--pdf-tsa URL].
void AddPdfOptions(CLI::App& app, PdfOptions* o);

// Signs o.in into o.out with the result's files: its pen data drawn (the ISO record, else the pen
// text, else the pen2 text; with none, as when they are sealed, the simulated pad's own samples
// file, when one was given), every file but the manifest embedded beside it. Says what it did; true
// on success.
bool SignPdf(const PdfOptions& o, const std::vector<VlqxString>& files,
             const std::string& padSamples);
