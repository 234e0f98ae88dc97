// A TLS server context for loopback fuzz targets whose peer the station verifies: a throw-away
// self-signed certificate for 127.0.0.1, made once and trusted through SSL_CERT_FILE, the trust
// setting the station itself honours, so the station's checks run as they run against any server.
#pragma once

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace fuzztls {

inline void AddExtension(X509* cert, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr || X509_add_ext(cert, extension, -1) != 1)
        abort();
    X509_EXTENSION_free(extension);
}

// The certificate goes where SSL_CERT_FILE then points; the context presents it.
inline SSL_CTX* MakeServerContext()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (key == nullptr || cert == nullptr)
        abort();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    AddExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, NID_subject_alt_name, "IP:127.0.0.1");
    if (X509_sign(cert, key, EVP_sha256()) == 0)
        abort();

    static char path[] = "/tmp/hw-fuzz-ca-XXXXXX";
    const int fd = mkstemp(path);
    FILE* file = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (file == nullptr || PEM_write_X509(file, cert) != 1)
        abort();
    fclose(file);
    setenv("SSL_CERT_FILE", path, 1);
    std::atexit([] { unlink(path); });

    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr || SSL_CTX_use_certificate(context, cert) != 1 || SSL_CTX_use_PrivateKey(context, key) != 1)
        abort();
    X509_free(cert);
    EVP_PKEY_free(key);
    return context;
}

// The context, made on first use (before the station's first TLS client reads the trust store).
inline SSL_CTX* ServerContext()
{
    static SSL_CTX* const context = MakeServerContext();
    return context;
}

} // namespace fuzztls
