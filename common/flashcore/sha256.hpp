// SHA-256 through OpenSSL's libcrypto, for image heads and the
// configuration digest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace flashcore {

using Digest256 = std::array<uint8_t, 32>;

Digest256 sha256(const uint8_t* data, size_t len);

// Incremental form, for data that arrives in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const uint8_t* data, size_t len);
    Digest256 finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace flashcore
