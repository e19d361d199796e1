/*
 * Checks the French cause given for a failed curl transfer, chosen from the curl code and, for
 * connect, send and receive failures, refined by the errno.
 */
#include "socle/erreurs_transfert.hpp"

#include <cerrno>

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace velmora::erreurs_transfert {
namespace {

TEST(ErreursTransfert, CauseEnFrancaisDuCodeEtDeLErrno) {
  struct Cas {
    CURLcode code;
    // A long, the type in which curl reports CURLINFO_OS_ERRNO; 0 means that no system error is
    // known.
    long erreur_os;
    const char* attendu;
  };
  const Cas cas[] = {
      {CURLE_COULDNT_CONNECT, ECONNREFUSED, "connexion refusée"},
      {CURLE_COULDNT_CONNECT, ETIMEDOUT, "délai de connexion dépassé"},
      {CURLE_COULDNT_CONNECT, ENETUNREACH, "réseau inaccessible"},
      {CURLE_COULDNT_CONNECT, EACCES, "connexion impossible (Permission refusée)"},
      {CURLE_COULDNT_CONNECT, 0, "connexion impossible"},
      {CURLE_COULDNT_RESOLVE_HOST, 0, "nom d'hôte introuvable"},
      {CURLE_OPERATION_TIMEDOUT, 0, "délai dépassé"},
      {CURLE_RECV_ERROR, ECONNRESET, "connexion réinitialisée par le serveur"},
      {CURLE_SEND_ERROR, EPIPE, "connexion fermée par le serveur"},
      {CURLE_RECV_ERROR, EIO, "réception impossible (Erreur d'entrée-sortie)"},
      {CURLE_GOT_NOTHING, 0, "le serveur a fermé la connexion sans répondre"},
      {CURLE_PARTIAL_FILE, 0, "le serveur a fermé la connexion avant la fin de la réponse"},
      {CURLE_PEER_FAILED_VERIFICATION, 0, "certificat du serveur refusé"},
      {CURLE_SSL_CONNECT_ERROR, 0, "échec TLS"},
      {CURLE_LDAP_CANNOT_BIND, 0, "échec du transfert (code 38)"},
  };
  // An errno without its own wording is added in parentheses, so EACCES on connect gives
  // "connexion impossible (Permission refusée)", while 0 adds nothing. A curl code without a
  // translation shows its number, 38 for CURLE_LDAP_CANNOT_BIND.
  for (const Cas& c : cas) EXPECT_EQ(cause(c.code, c.erreur_os), c.attendu) << c.code << " " << c.erreur_os;
}

}  // namespace
}  // namespace velmora::erreurs_transfert
