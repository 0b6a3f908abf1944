#include "pdf/pdf_sign.h"

#include <gcrypt.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace pdf {

namespace {

// Sized first: a string grown as it reads would hold up to twice the file at its last growth.
bool ReadAll(const std::filesystem::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    out.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(&out[0], size);
    return in.gcount() == size;
}

}  // namespace

Code SignFile(const std::string& inPath, const std::string& outPath, const UpdateRequest& request,
              const SignerKey& key, PreparedUpdate* done, std::string* why, const Stamper& stamp) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path in = fs::u8path(inPath), out = fs::u8path(outPath);
    if (fs::exists(out, ec) && fs::equivalent(in, out, ec)) {
        if (why) *why = "the output would replace the input";
        return Code::BadInput;
    }
    std::string bytes;
    if (!ReadAll(in, bytes)) {
        if (why) *why = "cannot read " + inPath;
        return Code::Io;
    }
    Document doc;
    Code r = doc.Load(std::move(bytes));
    PreparedUpdate u;
    if (r == Code::Ok && stamp) {
        UpdateRequest roomier = request;
        roomier.contentsBytes += kTokenRoom;
        r = PrepareUpdate(doc, roomier, u);
    } else if (r == Code::Ok) {
        r = PrepareUpdate(doc, request, u);
    }
    if (r != Code::Ok) return r;

    // One pass over the input, then the revision around its placeholder.
    const std::string& input = doc.Bytes();
    gcry_md_hd_t md = nullptr;
    if (gcry_md_open(&md, GCRY_MD_SHA256, 0)) return Code::Crypto;
    gcry_md_write(md, input.data(), input.size());
    std::size_t holeAt = u.contentsAt - u.inputSize, holeEnd = holeAt + u.contentsLength;
    gcry_md_write(md, u.appended.data(), holeAt);
    gcry_md_write(md, u.appended.data() + holeEnd, u.appended.size() - holeEnd);
    unsigned char digest[32];
    std::copy_n(gcry_md_read(md, GCRY_MD_SHA256), 32, digest);
    gcry_md_close(md);
    std::string der;
    if ((r = BuildCms(key, digest, stamp, der, why)) != Code::Ok) return r;
    if ((r = FillContents(u, der)) != Code::Ok) {
        if (why) *why = "the signature is larger than its placeholder";
        return r;
    }

    // Written under a name of its own beside the output, then renamed over it.
    std::random_device rd;
    fs::path tmp = out;
    tmp += ".tmp" + std::to_string(rd());
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f.write(input.data(), static_cast<std::streamsize>(input.size()));
        f.write(u.appended.data(), static_cast<std::streamsize>(u.appended.size()));
        f.close();
        if (!f) {
            fs::remove(tmp, ec);
            if (why) *why = "cannot write " + tmp.u8string();
            return Code::Io;
        }
    }
    fs::rename(tmp, out, ec);
    if (ec) {
        fs::remove(tmp, ec);
        if (why) *why = "cannot rename into " + outPath;
        return Code::Io;
    }
    if (done) *done = std::move(u);
    return Code::Ok;
}

}  // namespace pdf
