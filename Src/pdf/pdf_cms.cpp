#include <gcrypt.h>
#include <ksba.h>

#include "pdf/pdf_sign.h"

namespace pdf {

namespace {

void HashInto(void* md, const void* data, std::size_t n) {
    gcry_md_write(static_cast<gcry_md_hd_t>(md), data, n);
}

struct Owned {
    ksba_cms_t cms = nullptr;
    ksba_writer_t writer = nullptr;
    gcry_md_hd_t md = nullptr;
    ~Owned() {
        ksba_cms_release(cms);
        ksba_writer_release(writer);
        gcry_md_close(md);
    }
};

gpg_error_t AddChain(ksba_cms_t cms, const SignerKey& key) {
    for (void* c : key.Chain())
        if (gpg_error_t err = ksba_cms_add_cert(cms, static_cast<ksba_cert_t>(c))) return err;
    return 0;
}

}  // namespace

Code BuildCms(const SignerKey& key, const unsigned char digest[32], std::string& der,
              std::string* why) {
    auto fail = [why](const char* step, gpg_error_t err) {
        if (why) *why = std::string(step) + ": " + gpg_strerror(err);
        return Code::Crypto;
    };
    Owned o;
    auto cert = static_cast<ksba_cert_t>(key.Certificate());
    gpg_error_t err;
    if ((err = ksba_writer_new(&o.writer)) || (err = ksba_writer_set_mem(o.writer, 4096)) ||
        (err = ksba_cms_new(&o.cms)) ||
        (err = ksba_cms_set_reader_writer(o.cms, nullptr, o.writer)) ||
        (err = ksba_cms_set_content_type(o.cms, 0, KSBA_CT_SIGNED_DATA)) ||
        (err = ksba_cms_set_content_type(o.cms, 1, KSBA_CT_DATA)) ||
        (err = ksba_cms_add_digest_algo(o.cms, "2.16.840.1.101.3.4.2.1")) ||
        (err = ksba_cms_add_signer(o.cms, cert)) || (err = ksba_cms_add_cert(o.cms, cert)) ||
        (err = AddChain(o.cms, key)) ||
        // A digest given before the build makes the signature detached.
        (err = ksba_cms_set_message_digest(o.cms, 0, digest, 32)))
        return fail("setting up the CMS", err);
    ksba_stop_reason_t stop = KSBA_SR_NONE;
    do {
        if ((err = ksba_cms_build(o.cms, &stop))) return fail("building the CMS", err);
        if (stop == KSBA_SR_NEED_SIG) {
            if (gcry_md_open(&o.md, GCRY_MD_SHA256, 0)) return Code::Crypto;
            ksba_cms_set_hash_function(o.cms, HashInto, o.md);
            if ((err = ksba_cms_hash_signed_attrs(o.cms, 0)))
                return fail("hashing the signed attributes", err);
            std::string sigval;
            Code r = key.SignDigest(gcry_md_read(o.md, GCRY_MD_SHA256), sigval);
            if (r != Code::Ok) return r;
            if ((err = ksba_cms_set_sig_val(o.cms, 0,
                                            reinterpret_cast<const unsigned char*>(sigval.data()))))
                return fail("setting the signature value", err);
        }
    } while (stop != KSBA_SR_READY);
    std::size_t n = 0;
    void* mem = ksba_writer_snatch_mem(o.writer, &n);
    if (!mem) return Code::Crypto;
    der.assign(static_cast<const char*>(mem), n);
    ksba_free(mem);
    return Code::Ok;
}

}  // namespace pdf
