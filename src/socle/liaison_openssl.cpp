// Relais d'OpenSSL (voir socle/liaison.hpp) : les fonctions de libcrypto qu'emploie le programme
// (paquet d'autorités de certification, empreintes SHA-256 et leur comparaison en temps constant).
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "socle/liaison.hpp"

namespace {

constexpr const char* CRYPTO_NOMS[] = {"libcrypto.so.3", "libcrypto.so", nullptr};

template <class F>
F crypto(const char* nom) {
  return velmora::liaison::fonction<F>(CRYPTO_NOMS, nom);
}

}  // namespace

#define VELMORA_RELAIS(nom) static const auto f = crypto<decltype(&::nom)>(#nom)

extern "C" {

BIO* BIO_new_mem_buf(const void* tampon, int taille) {
  VELMORA_RELAIS(BIO_new_mem_buf);
  return f(tampon, taille);
}
int BIO_free(BIO* b) {
  VELMORA_RELAIS(BIO_free);
  return f(b);
}
X509* PEM_read_bio_X509(BIO* b, X509** x, pem_password_cb* cb, void* u) {
  VELMORA_RELAIS(PEM_read_bio_X509);
  return f(b, x, cb, u);
}
void X509_free(X509* x) {
  VELMORA_RELAIS(X509_free);
  f(x);
}
unsigned char* SHA256(const unsigned char* donnees, size_t taille, unsigned char* empreinte) {
  VELMORA_RELAIS(SHA256);
  return f(donnees, taille, empreinte);
}
int CRYPTO_memcmp(const void* a, const void* b, size_t taille) {
  VELMORA_RELAIS(CRYPTO_memcmp);
  return f(a, b, taille);
}

}  // extern "C"
