/*
 * Verifies a certificate chain with OpenSSL against a single given CA and checks that the leaf
 * names the host. The store holds only that CA, so system roots play no part, and any failure
 * along the way answers false.
 */
#include "desktop/service_trust.hpp"

#include <memory>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace brindlecap::fw {

namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Reads the first certificate in the text; null if there is none or it does not parse.
X509Ptr from_pem(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (!bio)
        return nullptr;
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

bool is_ip_address(const std::string& host) {
    return host.find(':') != std::string::npos ||
           host.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

bool chain_ends_in_ca(const std::vector<std::string>& pem_chain, const std::string& ca_pem,
                      const std::string& host) {
    if (pem_chain.empty() || ca_pem.empty() || host.empty())
        return false;
    auto ca = from_pem(ca_pem);
    auto leaf = from_pem(pem_chain.front());
    if (!ca || !leaf)
        return false;
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                  X509_STORE_free);
    // Owns its certificates: freeing the stack frees them as well.
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> untrusted(
        sk_X509_new_null(), [](STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); });
    // Declared last so that it is freed before the store and stack it refers to.
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                        X509_STORE_CTX_free);
    if (!store || !untrusted || !ctx || X509_STORE_add_cert(store.get(), ca.get()) != 1) {
        return false;
    }
    // The other certificates only help to build the path and are not trusted themselves. One that
    // does not parse is skipped.
    for (std::size_t i = 1; i < pem_chain.size(); ++i) {
        if (auto cert = from_pem(pem_chain[i]))
            sk_X509_push(untrusted.get(), cert.release());
    }
    if (X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get()) != 1) {
        return false;
    }
    // Belongs to the context and must not be freed here.
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    // A wildcard must be a whole label: "*.example.com" can match, "f*.example.com" cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int named = is_ip_address(host)
                          ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                          : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    if (named != 1)
        return false;
    // Negative results are errors, so only 1 counts as verified.
    return X509_verify_cert(ctx.get()) == 1;
}

}  // namespace brindlecap::fw
