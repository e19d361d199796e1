/*
 * Maps a libcurl result code, with the errno that goes with it, to a short French cause. TLS
 * failures are set aside first and share one text, except a rejected server certificate, which
 * keeps its own. The remaining codes go through a switch, where errno refines connection, send and
 * receive failures. Codes without an entry are given by number, with the system cause added when
 * there is one.
 */
#include "socle/erreurs_transfert.hpp"

#include <cerrno>

#include <curl/curl.h>

#include "socle/erreurs_systeme.hpp"

namespace velmora::erreurs_transfert {

namespace {

// « <texte> (<cause système>) » quand le système en donne une, sinon le texte seul.
std::string avec_systeme(std::string texte, long erreur_os) {
  // Zero means that no errno was reported; looking it up would add a meaningless « Erreur système
  // 0 ».
  if (erreur_os == 0) return texte;
  return texte + " (" + erreurs_systeme::cause(static_cast<int>(erreur_os)) + ")";
}

}  // namespace

bool echec_tls(int code) {
  switch (static_cast<CURLcode>(code)) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return true;
    default:
      return false;
  }
}

std::string cause(int code, long erreur_os) {
  // The certificate refusal is a TLS failure for echec_tls too, so it must be excluded here or its
  // more precise text in the switch below would never be reached.
  if (code != CURLE_PEER_FAILED_VERIFICATION && echec_tls(code)) return "échec TLS";
  switch (static_cast<CURLcode>(code)) {
    case CURLE_OK:
      return "aucun échec";
    case CURLE_COULDNT_CONNECT:
      switch (erreur_os) {
        case ECONNREFUSED:
          return "connexion refusée";
        case ETIMEDOUT:
          return "délai de connexion dépassé";
        case ENETUNREACH:
          return "réseau inaccessible";
        case EHOSTUNREACH:
          return "hôte inaccessible";
        // Other errno values are added in brackets: EACCES gives « connexion impossible
        // (Permission refusée) ».
        default:
          return avec_systeme("connexion impossible", erreur_os);
      }
    case CURLE_COULDNT_RESOLVE_HOST:
      return "nom d'hôte introuvable";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "nom du proxy introuvable";
    // This is a time limit reached in libcurl itself, whereas ETIMEDOUT above is the system giving
    // up on the connection.
    case CURLE_OPERATION_TIMEDOUT:
      return "délai dépassé";
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      // These two errno values mean that the peer ended the connection, whichever direction was in
      // use, so they are tested before the text that tells sending from receiving.
      if (erreur_os == ECONNRESET) return "connexion réinitialisée par le serveur";
      if (erreur_os == EPIPE) return "connexion fermée par le serveur";
      return avec_systeme(code == CURLE_RECV_ERROR ? "réception impossible" : "envoi impossible", erreur_os);
    case CURLE_GOT_NOTHING:
      return "le serveur a fermé la connexion sans répondre";
    case CURLE_PARTIAL_FILE:
      return "le serveur a fermé la connexion avant la fin de la réponse";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "certificat du serveur refusé";
    case CURLE_URL_MALFORMAT:
      return "URL invalide";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "protocole non pris en charge";
    case CURLE_TOO_MANY_REDIRECTS:
      return "trop de redirections";
    case CURLE_ABORTED_BY_CALLBACK:
      return "appel annulé";
    case CURLE_WRITE_ERROR:
      return "écriture de la réponse impossible";
    case CURLE_READ_ERROR:
      return "lecture de la requête impossible";
    case CURLE_OUT_OF_MEMORY:
      return "mémoire insuffisante";
    case CURLE_FAILED_INIT:
      return "initialisation de libcurl impossible";
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return "erreur du protocole HTTP/2";
    case CURLE_WEIRD_SERVER_REPLY:
      return "réponse du serveur illisible";
    case CURLE_BAD_CONTENT_ENCODING:
      return "encodage de la réponse inconnu";
    default:
      // Code 10 with errno 0 gives « échec du transfert (code 10) »; a nonzero errno adds a second
      // pair of brackets.
      return avec_systeme("échec du transfert (code " + std::to_string(code) + ")", erreur_os);
  }
}

}  // namespace velmora::erreurs_transfert
