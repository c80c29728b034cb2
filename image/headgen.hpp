// An image record's head and data: head generation (built from the body,
// read from a configured head file, written beside the body), key presence
// and signing, loading of head and body, and verification. Plain C++ over
// the host interface: the key module and the patch package come in through
// KeyHost, the record's loaded bytes (the host holds them, so that other
// lines read them in place) through LoadedBytes, and the fields of the
// argument record through HeadRequest.
//
// A record's head and data are read by other lines without the image lock,
// so they are never changed in place: a new head or new bytes replace them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "flashcore/convertedfield.hpp"
#include "flashcore/host.hpp"
#include "flashcore/sha256.hpp"
#include "image/head.hpp"
#include "image/info.hpp"

namespace image {

using flashcore::ConvertedField;
using flashcore::Host;

// The fields of the argument record that the head builders and the key test
// read, converted before the call. A field fails (with what reading or
// converting it raised) only where a builder reads it.
struct HeadRequest {
    ConvertedField<int64_t> imgid;
    ConvertedField<bool> pullup_qspi;              // tested for presence; set: not equal to 0
    ConvertedField<std::string> pullup_qspi_text;  // its value as "%d" writes it
    ConvertedField<bool> agbaud_set;               // not equal to 0
    ConvertedField<int64_t> agbaud;
    ConvertedField<int> ghash;                     // 1, 2, or 0 for any other value
    ConvertedField<bool> use_key_union;            // equal to 1
    // Key files; nothing for a key file that is not set (None).
    ConvertedField<std::optional<std::string>> keyfile, pubkeyfile, privkeyfile;
    ConvertedField<std::optional<std::string>> keyfilebl, pubkeyfilebl, privkeyfilebl;
    ConvertedField<int64_t> burnaddr;     // tested for presence
    ConvertedField<int64_t> sysburnaddr;
    ConvertedField<bool> oxbpkg;          // equal to 1
    ConvertedField<bool> genhead_zero;    // tested for presence; equal to 0
};

// The key module and the patch-package module, as head generation uses them.
class KeyHost {
public:
    virtual ~KeyHost() = default;
    // Loads the signing key of `kind` ("appkey", "blkey"); nothing when it
    // loaded, else the key module's failure value.
    virtual std::optional<int64_t> init_key(const char* kind) = 0;
    // The loaded key's signature of the digest (read as a little-endian
    // number): r then s, 32 bytes each, little-endian.
    virtual Bytes sign(const flashcore::Digest256& digest) = 0;
    // The public key (64 bytes) of the key file named by the record's field
    // `field`; nothing when the key module finds none.
    virtual std::optional<Bytes> public_key(const char* field) = 0;
    // The patch package that bootloader heads may carry (empty: none).
    virtual Bytes patch_package() = 0;
};

// The record's loaded bytes, held by the host.
class LoadedBytes {
public:
    virtual ~LoadedBytes() = default;
    // They become `head` followed by `body`.
    virtual void set(const Bytes& head, const Bytes& body) = 0;
    // Runs `use` over them; fails as the host does while there are none.
    virtual void read(const std::function<void(View)>& use) = 0;
};

// An image information record, but its loaded bytes.
struct Record {
    InfoFields f;
    std::shared_ptr<ImageHead> imghd = std::make_shared<ImageHead>();
};

// ---- head operations that log or reach the patch package ----
void set_baud(Host& h, ImageHead& hd, int64_t agbaud);
int64_t get_baud(Host& h, const ImageHead& hd);
void update_oxb(Host& h, ImageHead& hd, KeyHost& keys);

// ---- loading and verification (codes of the constants module) ----
// The head parsed from the front of the loaded bytes replaces the head.
void load_imghd(Record& r, LoadedBytes& data);
int verify_image(Host& h, Record& r, LoadedBytes& data);
// Head length plus the body's size; 0 when the body does not exist.
int64_t get_total_size(Host& h, Record& r);
int load_image(Host& h, Record& r, LoadedBytes& data);
int load_image_file(Host& h, Record& r, LoadedBytes& data);
int recfg_body_path(Host& h, Record& r, const std::string& bodypath);

// ---- head files, keys and head generation ----
int gen_head_bin(Host& h, Record& r, ImageHead& hd);
int gen_head_bin_skip(Host& h);
// 1 when the key file (union mode) or both key files of the bootloader
// (`bootloader`) or system keys are there, else 0.
int key_exist(Host& h, const HeadRequest& q, bool bootloader);
int gen_ag_img_hd_buf(Host& h, Record& r, const HeadRequest& q);
int gen_img_hd_buf(Host& h, Record& r, const HeadRequest& q, KeyHost& keys);
int gen_imghd(Host& h, Record& r, const HeadRequest& q, KeyHost& keys);
int gen_imghd_force(Host& h, Record& r, const HeadRequest& q, KeyHost& keys);

}  // namespace image
