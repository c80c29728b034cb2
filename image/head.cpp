/*
 * Serialises and parses the image head as fixed little-endian fields. Each sub-record's to_bytes
 * appends its fields through put_uint, and ImageHead::to_bytes joins them in layout order, adding
 * the patch package when the reserved area announces one. from_bytes walks the same order over
 * clamped views, so a short input fails at the first fixed-width field that lacks bytes.
 * update_hash zeroes the head hash, sets the hash type, serialises, and stores the SHA-256 of that
 * result, so it has to follow every other change to the head.
 */
#include "image/head.hpp"

#include "flashcore/checked.hpp"
#include "flashcore/sha256.hpp"

#include <initializer_list>
#include <string>
#include <utility>

namespace image {

namespace {

// a + (b << shift), failing like a value that cannot be serialised when the
// sum leaves the 64-bit range.
int64_t add_shifted(int64_t a, int64_t b, int shift) {
    // The shift is done by multiplication so overflow can be detected; for example b = 255 with
    // shift 24 gives 0xFF000000.
    int64_t shifted = 0;
    int64_t sum = 0;
    if (!flashcore::checked_mul(b, static_cast<int64_t>(1) << shift, shifted) ||
        !flashcore::checked_add(a, shifted, sum)) {
        throw std::overflow_error("reserved word part too large");
    }
    return sum;
}

uint8_t at(View d, size_t i) {
    // Indexing past the end throws ShortInput instead of reading outside the view.
    if (i >= d.n) throw ShortInput();
    return d.p[i];
}

// Fields read with getint32 from the consecutive windows [0, 4), [4, 8), ...
// one after the other: a short input fails at the first window that does
// not hold four bytes, after the fields before it were set.
void read_words(View d, std::initializer_list<int64_t*> fields) {
    size_t start = 0;
    for (int64_t* f : fields) {
        *f = getint32(d.slice(start, start + 4));
        start += 4;
    }
}

// Named fields as 4-byte little-endian words.
void put_words(Bytes& out, std::initializer_list<std::pair<int64_t, const char*>> fields) {
    for (const auto& f : fields) put_uint(out, f.first, 4, f.second);
}

}  // namespace

uint32_t getint32(View data) {
    if (data.n < 4) throw ShortInput();
    // For example, the bytes 01 02 03 04 give 0x04030201.
    return static_cast<uint32_t>(data.p[0]) | (static_cast<uint32_t>(data.p[1]) << 8) |
           (static_cast<uint32_t>(data.p[2]) << 16) | (static_cast<uint32_t>(data.p[3]) << 24);
}

void put_uint(Bytes& out, int64_t v, int width, const char* field) {
    // Negatives are always rejected. Width 8 skips the shift test, because shifting a 64-bit value
    // by 64 is undefined. For example, width 1 with v = 256 leaves 1 after the shift and fails.
    if (v < 0 || (width < 8 && static_cast<uint64_t>(v) >> (8 * width) != 0)) {
        throw std::overflow_error(std::string(field) + " does not fit in " +
                                  std::to_string(8 * width) + " bits unsigned");
    }
    for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
}

// ---- CtlInfo ----

Bytes CtlInfo::to_bytes() const {
    Bytes out;
    put_uint(out, hashtype, 1, "hashtype");
    put_uint(out, loadtype, 1, "loadtype");
    put_uint(out, baudratectrl, 2, "baudratectrl");
    return out;
}

void CtlInfo::from_bytes(View d) {
    hashtype = at(d, 0);
    loadtype = at(d, 1);
    const uint8_t lo = at(d, 2);
    const uint8_t hi = at(d, 3);
    // For example, lo 0x00 and hi 0x80 give 0x8000.
    baudratectrl = lo + (hi << 8);
}

// ---- ReservedArea, VersionInfo ----

Bytes ReservedArea::to_bytes() const {
    Bytes out;
    put_words(out, {{ReservedAreaId, "ReservedAreaId"}, {ReservedAreaSize, "ReservedAreaSize"}});
    put_uint(out, Reserved0_1, 8, "Reserved0_1");
    return out;
}

// Reserved0_1 comes from the window [8, 16) but only its low four bytes are
// read, so 12 bytes are enough.
void ReservedArea::from_bytes(View d) { read_words(d, {&ReservedAreaId, &ReservedAreaSize, &Reserved0_1}); }

Bytes VersionInfo::to_bytes() const {
    Bytes out;
    put_words(out, {{version, "version"}, {identifier, "identifier"}, {date, "date"}, {oemreserve, "oemreserve"}});
    return out;
}

void VersionInfo::from_bytes(View d) { read_words(d, {&version, &identifier, &date, &oemreserve}); }

// ---- ImageHeadReserve0 ----

Bytes ImageHeadReserve0::to_bytes() {
    // Bit 0 comes from the flag and bits 7..1 from byte0_bit7_2; for example, flag 1 and 0x7F give
    // 0xFF. byte1 to byte3 are not masked, so a value above 255 spills into higher bytes, and
    // put_uint fails once the word passes 32 bits.
    byte0 = add_shifted(byte0_bit0_pullup_qspi & 1, byte0_bit7_2, 1);
    int64_t word = add_shifted(byte0, byte1, 8);
    word = add_shifted(word, byte2, 16);
    reserved0 = add_shifted(word, byte3, 24);
    Bytes out;
    put_uint(out, reserved0, 4, "reserved0");
    return out;
}

void ImageHeadReserve0::from_bytes(View d) {
    reserved0 = getint32(d.slice(0, 4));
    byte0_bit0_pullup_qspi = reserved0 & 1;
    // Masking with 0xFE before the shift drops the pull-up bit, so byte0_bit7_2 holds 0..127.
    byte0_bit7_2 = (reserved0 & 0xFE) >> 1;
    byte1 = (reserved0 >> 8) & 0xFF;
    byte2 = (reserved0 >> 16) & 0xFF;
    byte3 = (reserved0 >> 24) & 0xFF;
    // byte0 stays: the next to_bytes derives it from the parts again.
}

// ---- ImagebodyInfo ----

Bytes ImagebodyInfo::to_bytes() const {
    Bytes out;
    put_words(out, {{imageid, "imageid"}, {burnaddr, "burnaddr"}, {loadaddr, "loadaddr"}, {imagesize, "imagesize"}});
    for (const Bytes* b : {&reserve0_3, &hashv, &ecdsasign, &pubkey}) out.insert(out.end(), b->begin(), b->end());
    return out;
}

void ImagebodyInfo::from_bytes(View d) {
    read_words(d, {&imageid, &burnaddr, &loadaddr, &imagesize});
    // reserve0_3 keeps its value; its bytes are skipped.
    size_t end = 16 + reserve0_3.size();
    for (Bytes* field : {&hashv, &ecdsasign, &pubkey}) {
        const size_t start = end;
        end += field->size();
        *field = d.slice(start, end).bytes();
    }
}

// ---- ImageHead ----

int64_t hashtype_code(int ghash_kind) {
    // Any value other than 1 or 2 falls through to 0xEE, the CtlInfo default.
    if (ghash_kind == 1) return 0xAA;
    if (ghash_kind == 2) return 0xDD;
    return 0xEE;
}

int64_t baud_ctrl(int64_t agbaud) {
    if (agbaud == 0) return 0;
    // For example, 115200 gives 1152 = 0x480, so the word is 0x8480. Rates below 100 give only bit
    // 15.
    return 0x8000 + ((agbaud / 100) & 0x7FFF);
}

Bytes ImageHead::to_bytes() {
    Bytes out;
    // 272 is the fixed part: 16 + 4 + 4 + 4 + 4 + 32 + 192 + 16.
    out.reserve(kHeadLen + (oxbpkg ? oxbpkg->size() : 0));
    const Bytes ver = verinfo.to_bytes();
    out.insert(out.end(), ver.begin(), ver.end());
    put_uint(out, imgnum, 4, "imgnum");
    const Bytes ctl = ctlinfo.to_bytes();
    out.insert(out.end(), ctl.begin(), ctl.end());
    const Bytes res = reserved0.to_bytes();
    out.insert(out.end(), res.begin(), res.end());
    put_uint(out, reserved1, 4, "reserved1");
    out.insert(out.end(), hashih.begin(), hashih.end());
    const Bytes body = imgbody.to_bytes();
    out.insert(out.end(), body.begin(), body.end());
    const Bytes area = reservearea.to_bytes();
    out.insert(out.end(), area.begin(), area.end());
    if (reservearea.announces_package()) {
        // Throws rather than write a reserved area whose size promises bytes the output would
        // lack.
        if (!oxbpkg) throw std::invalid_argument("reserved area announces a patch package the head does not hold");
        out.insert(out.end(), oxbpkg->begin(), oxbpkg->end());
    }
    return out;
}

void ImageHead::from_bytes(View d) {
    size_t cur = 0;
    // cur advances by the full len even when the slice comes back shorter.
    auto piece = [&](size_t len) {
        View v = d.slice(cur, cur + len);
        cur += len;
        return v;
    };
    verinfo.from_bytes(piece(16));
    imgnum = getint32(piece(4));
    // Stores where the control word starts, which is 20: 16 version bytes plus the 4-byte image
    // count.
    uctlpos = static_cast<int64_t>(cur);
    ctlinfo.from_bytes(piece(4));
    reserved0.from_bytes(piece(4));
    reserved1 = getint32(piece(4));
    // These lengths come from the current field sizes (32 and 192 by default), so a head whose
    // fields were resized parses with those sizes.
    hashih = piece(hashih.size()).bytes();
    imgbody.from_bytes(piece(imgbody.lenth()));
    reservearea.from_bytes(piece(16));
    if (reservearea.announces_package()) {
        // The package length is taken from ReservedAreaSize as just parsed.
        oxbpkg = piece(static_cast<size_t>(reservearea.ReservedAreaSize)).bytes();
    }
}

bool ImageHead::set_package(Bytes pkg) {
    const size_t n = pkg.size();
    oxbpkg = std::move(pkg);
    // An empty package is still stored, but the reserved area is left as it was, so to_bytes adds
    // nothing.
    if (n == 0) return false;
    reservearea.ReservedAreaId = PATCHAREAID;
    reservearea.ReservedAreaSize = static_cast<int64_t>(n);
    return true;
}

void ImageHead::update_hash(int ghash_kind) {
    // Zeroing comes first, and the hash type is set before serialising, so the digest covers the
    // new type and a zero hash field.
    hashih.assign(32, 0);
    ctlinfo.hashtype = hashtype_code(ghash_kind);
    const Bytes all = to_bytes();
    const flashcore::Digest256 d = flashcore::sha256(all.data(), all.size());
    hashih.assign(d.begin(), d.end());
}

}  // namespace image
