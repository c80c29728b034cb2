#include "image/headgen.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "flashcore/files.hpp"
#include "flashcore/hex.hpp"
#include "image/imgfile.hpp"

namespace image {

namespace {

using flashcore::fill;
using flashcore::format;
using Level = flashcore::LogLevel;

int code(Host& h, const char* name) { return static_cast<int>(h.code(name)); }

// The file helpers take their own copy of the path: the record's fields may
// be set by another thread while the host's interpreter is let go.

bool exists(Host& h, std::string path) {
    bool found = false;
    h.blocking([&] { found = flashcore::path_exists(path); });
    return found;
}

// True when something exists at `path`; otherwise logs `missing` (with the
// path for its %s) as an error, followed by why for a name with a NUL byte.
bool present(Host& h, const std::string& path, const char* missing) {
    if (exists(h, path)) return true;
    h.own(Level::Error, fill(missing, {path}) + flashcore::nul_note(path));
    return false;
}

// Only a regular file is read, and its open never waits (flashcore::read_file):
// anything else (a directory, a FIFO, a device) logs `failed` (with the
// path and the reason for its two %s) as an error and reads nothing.
std::optional<Bytes> read(Host& h, std::string path, uint64_t& size, const char* failed) {
    std::optional<Bytes> out;
    std::string why;
    h.blocking([&] { out = flashcore::read_file(path, flashcore::ReadTo::Size, &size, &why); });
    if (!out) h.own(Level::Error, fill(failed, {path, why}));
    return out;
}

bool write(Host& h, std::string path, const Bytes& b) {
    bool ok = false;
    h.blocking([&] { ok = flashcore::write_file(path, b); });
    return ok;
}

struct BodyHash {
    bool opened = false;
    flashcore::Digest256 digest{};
    uint64_t size = 0;
};

BodyHash hash_body(Host& h, std::string path) {
    BodyHash r;
    std::string why;
    h.blocking([&] {
        flashcore::Sha256 sha;
        r.opened = flashcore::read_file(
            path, flashcore::ReadTo::Size, [&](const uint8_t* p, size_t n) { sha.update(p, n); }, &r.size, &why);
        if (r.opened) r.digest = sha.finish();
    });
    if (!r.opened) h.own(Level::Error, fill("genimghd failed, src bin body path: %s cannot be read: %s", {path, why}));
    return r;
}

Bytes digest_bytes(const flashcore::Digest256& d) { return Bytes(d.begin(), d.end()); }

// A copy of the record's head, parsed from `bytes`, replaces the head.
void parse_into_new_head(Record& r, View bytes) {
    auto hd = std::make_shared<ImageHead>(*r.imghd);
    hd->from_bytes(bytes);
    r.imghd = std::move(hd);
}

// The record's data becomes `head` followed by the body file, with the sizes
// counted from the measured lengths; when the body does not open the data is
// `head` alone, the sizes stay, the record no longer counts as loaded, the
// line `failed` is logged (read) and the result is false.
bool load_data(Host& h, Record& r, LoadedBytes& data, const Bytes& head, uint64_t hdsize, const char* failed) {
    uint64_t bodysize = 0;
    const std::optional<Bytes> body = read(h, r.f.bodypath, bodysize, failed);
    if (!body) {
        data.set(head, Bytes());
        r.f.loadimgflag = 0;
        return false;
    }
    data.set(head, *body);
    r.f.size = static_cast<int64_t>(hdsize + bodysize);
    r.f.totalsize = r.f.size;
    return true;
}

using KeyFile = ConvertedField<std::optional<std::string>>;

// The key files of the bootloader's or the system's kind, as the key
// presence test names them: the combined key file in the union mode, else
// the public and then the private key file.
std::vector<const KeyFile*> key_files(const HeadRequest& q, bool bootloader) {
    if (q.use_key_union.get()) return {bootloader ? &q.keyfilebl : &q.keyfile};
    if (bootloader) return {&q.pubkeyfilebl, &q.privkeyfilebl};
    return {&q.pubkeyfile, &q.privkeyfile};
}

// A key file that is not set (None) is absent, as the empty text is.
bool key_file_present(Host& h, const KeyFile& field) {
    const std::optional<std::string>& path = field.get();
    if (!path) return false;
    bool found = false;
    const std::string p = *path;
    h.blocking([&] { found = flashcore::is_file_entry(p); });
    return found;
}

// The key module opens the key files itself, by name: each is looked at
// first (flashcore::entry_kind), so that a FIFO, a device, a socket, a
// directory or a name with a NUL byte never reaches it (it would wait in
// the open for good, or read without end, with the image lock held). What
// is there; `why` receives the reason for anything that is not a regular
// file. A key file that is not set is absent.
flashcore::Entry key_file_kind(Host& h, const KeyFile& field, std::string& why) {
    const std::optional<std::string>& path = field.get();
    if (!path) return flashcore::Entry::Absent;
    flashcore::Entry kind = flashcore::Entry::Absent;
    const std::string p = *path;
    h.blocking([&] { kind = flashcore::entry_kind(p, &why); });
    return kind;
}

// The body must exist and open; its size and SHA-256 come back in `out`.
// Returns 0 or FileNotExistErr.
int hash_body_file(Host& h, const Record& r, BodyHash& out) {
    if (!present(h, r.f.bodypath, "genimghd failed, src bin body path: %s does not exist")) {
        return code(h, "FileNotExistErr");
    }
    out = hash_body(h, r.f.bodypath);
    return out.opened ? 0 : code(h, "FileNotExistErr");
}

// Loads the signing key of the bootloader's or the system's kind through the
// key module, from the key files of that kind. A key that cannot be loaded
// must not leave the head to be signed with whatever key was loaded before:
// that fails the build with FileCheckErr, and so does a key file that is no
// regular file, which the key module is not given.
int ecc_init(Host& h, KeyHost& keys, const HeadRequest& q, bool bootloader) {
    const char* kind = bootloader ? "blkey" : "appkey";
    for (const KeyFile* file : key_files(q, bootloader)) {
        std::string why;
        if (key_file_kind(h, *file, why) == flashcore::Entry::NotRegular) {
            h.own(Level::Error, fill("GenImgHdBuf ECCInit %s failed, key file %s cannot be read: %s",
                                     {kind, *file->get(), why}));
            return code(h, "FileCheckErr");
        }
    }
    if (const auto failed = keys.init_key(kind)) {
        h.own(Level::Error, format("GenImgHdBuf ECCInit %s failed, ret=0x%s", kind, flashcore::hex_digits(*failed).c_str()));
        return code(h, "FileCheckErr");
    }
    return 0;
}

// The public key that a signed bootloader head carries: that of the key
// file named keyfile (union mode) or pubkeyfile. When the key module gives
// none the head's public key stays zero, and a warning names the file that
// exists but gave no key, or that is no regular file (not handed over).
void carry_public_key(Host& h, ImageHead& hd, const HeadRequest& q, KeyHost& keys) {
    const bool union_mode = q.use_key_union.get();
    const KeyFile& file = union_mode ? q.keyfile : q.pubkeyfile;
    std::string why;
    const flashcore::Entry kind = key_file_kind(h, file, why);
    if (kind == flashcore::Entry::NotRegular) {
        h.own(Level::Warn, fill("GenImgHdBuf GetPubkey: key file %s cannot be read: %s; the head's public key stays 0",
                                {*file.get(), why}));
        return;
    }
    if (auto pk = keys.public_key(union_mode ? "keyfile" : "pubkeyfile")) {
        hd.imgbody.pubkey = *pk;
    } else if (kind == flashcore::Entry::Regular) {
        h.own(Level::Warn, fill("GenImgHdBuf GetPubkey: no public key in key file %s; the head's public key stays 0",
                                {*file.get()}));
    }
}

}  // namespace

// ---- head operations that log or reach the patch package ----

void set_baud(Host& h, ImageHead& hd, int64_t agbaud) {
    if (agbaud == 0) {
        hd.ctlinfo.baudratectrl = 0;
        return;
    }
    h.own(Level::Info, format("SetBaud %lld", static_cast<long long>(agbaud)));
    if (agbaud > kMaxAgentBaud) {
        h.own(Level::Error, format("SetBaud agbaud %lld large than 3200000", static_cast<long long>(agbaud)));
    }
    hd.ctlinfo.baudratectrl = baud_ctrl(agbaud);
}

int64_t get_baud(Host& h, const ImageHead& hd) {
    h.own(Level::Info, "GetBaudCtrl 0x" + flashcore::hex_digits(hd.ctlinfo.baudratectrl));
    return hd.ctlinfo.baudratectrl;
}

void update_oxb(Host& h, ImageHead& hd, KeyHost& keys) {
    if (!hd.set_package(keys.patch_package())) {
        h.print("UpdateOxb: no general package info");
        return;
    }
    h.own(Level::Info, format("UpdateOxb size %lld", static_cast<long long>(hd.reservearea.ReservedAreaSize)));
}

// ---- loading and verification ----

void load_imghd(Record& r, LoadedBytes& data) {
    data.read([&](View v) { parse_into_new_head(r, v); });
}

int verify_image(Host& h, Record& r, LoadedBytes& data) {
    std::shared_ptr<ImageHead> hd = r.imghd;
    const size_t hdsize = hd->lenth();
    flashcore::Digest256 digest{};
    data.read([&](View v) {
        h.blocking([&] { digest = v.n > hdsize ? flashcore::sha256(v.p + hdsize, v.n - hdsize) : flashcore::sha256(nullptr, 0); });
    });
    const Bytes& stored = hd->imgbody.hashv;
    if (stored.size() != digest.size() || !std::equal(stored.begin(), stored.end(), digest.begin())) {
        h.own(Level::Error, fill("VerifyImage failed, imghd.imgbody.hashv: %s != hash %s",
                                 {trans(stored), trans(digest.data(), digest.size())}));
        h.own(Level::Error, fill("VerifyImage failed, hash value  in %s used to verify does not match", {r.f.headpath}));
        return code(h, "InvalidBodyKeyHashError");
    }
    return 0;
}

int64_t get_total_size(Host& h, Record& r) {
    if (!present(h, r.f.bodypath, "GetImageSize failed, src bin body path: %s does not exist")) return 0;
    std::shared_ptr<ImageHead> hd = r.imghd;
    const size_t hdlen = hd->lenth();
    const std::string body = r.f.bodypath;
    uint64_t size = 0;
    h.blocking([&] { size = flashcore::entry_size(body); });
    return static_cast<int64_t>(hdlen + size);
}

int load_image(Host& h, Record& r, LoadedBytes& data) {
    if (!present(h, r.f.bodypath, "LoadImage failed, src bin body path: %s does not exist")) {
        return code(h, "FileNotExistErr");
    }
    std::shared_ptr<ImageHead> hd = r.imghd;
    const Bytes head = hd->to_bytes();
    if (!load_data(h, r, data, head, head.size(), "LoadImage failed, src bin body path: %s cannot be read: %s")) {
        return code(h, "FileNotExistErr");
    }
    const int ret = verify_image(h, r, data);
    if (ret == 0) r.f.loadimgflag = 1;
    return ret;
}

int load_image_file(Host& h, Record& r, LoadedBytes& data) {
    if (!present(h, r.f.bodypath, "LoadImageFile failed, src bin body path: %s does not exist") ||
        !present(h, r.f.headpath, "LoadImageFile failed, head path: %s does not exist")) {
        return code(h, "FileNotExistErr");
    }
    uint64_t hdsize = 0;
    const std::optional<Bytes> head = read(h, r.f.headpath, hdsize, "LoadImageFile failed, head path: %s cannot be read: %s");
    if (!head || !load_data(h, r, data, *head, hdsize, "LoadImageFile failed, src bin body path: %s cannot be read: %s")) {
        return code(h, "FileNotExistErr");
    }
    load_imghd(r, data);
    return verify_image(h, r, data);
}

int recfg_body_path(Host& h, Record& r, const std::string& bodypath) {
    if (!present(h, bodypath, "ReConfigBodyPapth failed,  body path: %s does not exist")) {
        return code(h, "FileNotExistErr");
    }
    r.f.bodypath = bodypath;
    return 0;
}

// ---- head files and key presence ----

int gen_head_bin(Host& h, Record& r, ImageHead& hd) {
    const std::string path = head_file_path(r.f.bodypath);
    h.own(Level::Info, fill("GenHeadBin bodypath %s", {r.f.bodypath}));
    if (!write(h, path, hd.to_bytes())) return code(h, "FileNotExistErr");
    r.f.headpath = path;
    h.own(Level::Info, fill("GenHeadBin %s success", {r.f.headpath}));
    return 0;
}

int gen_head_bin_skip(Host& h) {
    h.own(Level::Info, "GenHeadBin skip");
    return 0;
}

int key_exist(Host& h, const HeadRequest& q, bool bootloader) {
    for (const KeyFile* file : key_files(q, bootloader)) {
        if (!key_file_present(h, *file)) return 0;
    }
    return 1;
}

// ---- head builders ----

int gen_ag_img_hd_buf(Host& h, Record& r, const HeadRequest& q) {
    BodyHash body;
    if (const int ret = hash_body_file(h, r, body)) return ret;
    auto hd = std::make_shared<ImageHead>();
    if (q.pullup_qspi.present() && q.pullup_qspi.get()) {
        hd->reserved0.set_pullup_qspi(1);
        h.own(Level::Info, "pullup_qspi " + q.pullup_qspi_text.get());
    }
    const int64_t imgid = q.imgid.get();
    hd->imgbody.imageid = imgid;
    hd->imgbody.hashv = digest_bytes(body.digest);
    hd->imgbody.imagesize = static_cast<int64_t>(body.size);
    if (q.agbaud_set.get() && imgid == OBMIDENTIFIER) set_baud(h, *hd, q.agbaud.get());
    hd->update_hash(q.ghash.get());
    r.imghd = std::move(hd);
    return 0;
}

int gen_img_hd_buf(Host& h, Record& r, const HeadRequest& q, KeyHost& keys) {
    BodyHash body;
    if (const int ret = hash_body_file(h, r, body)) return ret;
    const int64_t imgid = q.imgid.get();
    const bool is_sys = imgid == DKBIDENTIFIER;
    const bool is_bl = imgid == OBMIDENTIFIER;
    bool need_sign = false;
    if (is_sys && key_exist(h, q, false)) {
        if (const int ret = ecc_init(h, keys, q, false)) return ret;
        need_sign = true;
    } else if (is_bl && key_exist(h, q, true)) {
        if (const int ret = ecc_init(h, keys, q, true)) return ret;
        need_sign = true;
    }
    auto hd = std::make_shared<ImageHead>();
    if (q.burnaddr.present()) {
        hd->imgbody.burnaddr = q.burnaddr.get();
    } else if (is_sys) {
        hd->imgbody.burnaddr = q.sysburnaddr.get();
    }
    hd->imgbody.imageid = imgid;
    hd->imgbody.hashv = digest_bytes(body.digest);
    if (need_sign) {
        hd->imgbody.ecdsasign = keys.sign(body.digest);
        h.own(Level::Info, fill("GenImgHdBuf ECC Sign:%s", {trans(hd->imgbody.ecdsasign)}));
        if (is_bl) carry_public_key(h, *hd, q, keys);
    }
    hd->imgbody.imagesize = static_cast<int64_t>(body.size);
    if (q.oxbpkg.get() && is_bl) update_oxb(h, *hd, keys);
    hd->update_hash(q.ghash.get());
    r.imghd = std::move(hd);
    return 0;
}

// ---- head generation entries ----

int gen_imghd(Host& h, Record& r, const HeadRequest& q, KeyHost& keys) {
    if (q.imgid.get() == FLEXIDENTIFIER) {
        const int ret = gen_img_hd_buf(h, r, q, keys);
        if (ret == 0) r.f.genimghdflag = 1;
        return ret;
    }
    if (r.f.headcfgsrc == 1 && !r.f.headpath.empty()) {
        h.own(Level::Debug, "GenImghd Branch1");
        if (!present(h, r.f.headpath, "genimghd failed, head path: %s does not exist")) {
            return code(h, "FileNotExistErr");
        }
        uint64_t size = 0;
        const std::optional<Bytes> buf = read(h, r.f.headpath, size, "genimghd failed, head path: %s cannot be read: %s");
        if (!buf) return code(h, "FileNotExistErr");
        parse_into_new_head(r, view(*buf));
        h.own(Level::Info, fill("genimghd load buf from head path: %s exist", {r.f.headpath}));
        r.f.genimghdflag = 1;
        return 0;
    }
    h.own(Level::Debug, "GenImghd Branch2");
    if (const int ret = gen_img_hd_buf(h, r, q, keys)) return ret;
    if (q.genhead_zero.present()) {
        if (q.genhead_zero.get()) return 0;
        std::shared_ptr<ImageHead> hd = r.imghd;
        const int ret = gen_head_bin(h, r, *hd);
        if (ret == 0) r.f.genimghdflag = 1;
        return ret;
    }
    gen_head_bin_skip(h);
    r.f.genimghdflag = 1;
    return 0;
}

int gen_imghd_force(Host& h, Record& r, const HeadRequest& q, KeyHost& keys) {
    if (q.imgid.get() == FLEXIDENTIFIER) {
        h.own(Level::Info, "genimghd skip,  file with imgid FLEXIDENTIFIER does not need genimghd file");
        return 0;
    }
    if (const int ret = gen_img_hd_buf(h, r, q, keys)) return ret;
    std::shared_ptr<ImageHead> hd = r.imghd;
    if (!r.f.headpath.empty()) {
        const std::string headpath = r.f.headpath;
        std::string dir;
        HeadTarget target = HeadTarget::Usable;
        h.blocking([&] { target = configured_head_target(headpath, dir); });
        switch (target) {
            case HeadTarget::IsDir:
                h.own(Level::Warn, fill("path %s is dir, will be ignored!!!", {r.f.headpath}));
                break;
            case HeadTarget::NoDir:
                h.own(Level::Warn, fill("%s do not exist , will be ignored!!!", {dir}));
                break;
            case HeadTarget::Usable:
                if (!write(h, r.f.headpath, hd->to_bytes())) return code(h, "FileNotExistErr");
                h.own(Level::Info, fill("GenImghdForce file %s success", {r.f.headpath}));
                return 0;
        }
    }
    return gen_head_bin(h, r, *hd);
}

}  // namespace image
