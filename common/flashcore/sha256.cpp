/*
 * Keeps one OpenSSL EVP digest context per Sha256 object behind Impl, so the header needs no
 * OpenSSL types. The constructor prepares the context for SHA-256, update feeds it bytes, finish
 * writes the 32-byte digest, and the destructor frees the context; sha256() runs all three at
 * once.
 */
#include "flashcore/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace flashcore {

struct Sha256::Impl {
    EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : impl_(new Impl) {
    impl_->ctx = EVP_MD_CTX_new();
    if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) {
        if (impl_->ctx != nullptr) EVP_MD_CTX_free(impl_->ctx);
        throw std::runtime_error("SHA-256 initialisation failed");
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(impl_->ctx); }

void Sha256::update(const uint8_t* data, size_t len) {
    // An update of zero bytes never reaches OpenSSL, so a null data pointer with a length of 0
    // does nothing.
    if (len > 0 && EVP_DigestUpdate(impl_->ctx, data, len) != 1) {
        throw std::runtime_error("SHA-256 update failed");
    }
}

Digest256 Sha256::finish() {
    Digest256 out{};
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(impl_->ctx, out.data(), &n) != 1 || n != out.size()) {
        throw std::runtime_error("SHA-256 final failed");
    }
    return out;
}

Digest256 sha256(const uint8_t* data, size_t len) {
    Sha256 h;
    h.update(data, len);
    return h.finish();
}

}  // namespace flashcore
