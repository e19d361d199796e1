/*
 * Turns errno values and system exceptions into French text through one constant table. An
 * exception is first sorted by type and error category; its what() is then stripped of the parts
 * the library added, which leaves the caller's own context, and the French cause is put after it.
 * Errors whose category does not carry errno values keep their original message. Nothing here
 * holds mutable state.
 */
#include "socle/erreurs_systeme.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace velmora::erreurs_systeme {

namespace fs = std::filesystem;

namespace {

struct Cause {
  int erreur;
  const char* texte;
};

// Les valeurs courantes ; les autres sont dites par leur numéro.
constexpr Cause CAUSES[] = {
    {EPERM, "Opération non permise"},
    {ENOENT, "Fichier ou dossier introuvable"},
    {ESRCH, "Processus introuvable"},
    {EINTR, "Appel interrompu"},
    {EIO, "Erreur d'entrée-sortie"},
    {ENXIO, "Périphérique ou adresse introuvable"},
    {E2BIG, "Liste d'arguments trop longue"},
    {ENOEXEC, "Format d'exécutable invalide"},
    {EBADF, "Descripteur de fichier invalide"},
    {ECHILD, "Aucun processus enfant"},
    {EAGAIN, "Ressource temporairement indisponible"},
    {ENOMEM, "Mémoire insuffisante"},
    {EACCES, "Permission refusée"},
    {EFAULT, "Adresse invalide"},
    {EBUSY, "Périphérique ou ressource occupé"},
    {EEXIST, "Le fichier existe déjà"},
    {EXDEV, "Lien entre périphériques différents"},
    {ENODEV, "Périphérique introuvable"},
    {ENOTDIR, "N'est pas un dossier"},
    {EISDIR, "Est un dossier"},
    {EINVAL, "Argument invalide"},
    {ENFILE, "Trop de fichiers ouverts dans le système"},
    {EMFILE, "Trop de fichiers ouverts"},
    {ETXTBSY, "Fichier exécutable occupé"},
    {EFBIG, "Fichier trop volumineux"},
    {ENOSPC, "Plus de place sur le périphérique"},
    {ESPIPE, "Déplacement impossible"},
    {EROFS, "Système de fichiers en lecture seule"},
    {EMLINK, "Trop de liens"},
    {EPIPE, "Tube rompu"},
    {ENAMETOOLONG, "Nom de fichier trop long"},
    {ENOSYS, "Fonction non prise en charge par le système"},
    {ENOTEMPTY, "Dossier non vide"},
    {ELOOP, "Trop de niveaux de liens symboliques"},
    {EOPNOTSUPP, "Opération non prise en charge"},
    {EDQUOT, "Quota de disque dépassé"},
    {ETIMEDOUT, "Délai dépassé"},
    {ECONNREFUSED, "Connexion refusée"},
    {ECONNRESET, "Connexion réinitialisée par le correspondant"},
    {ECONNABORTED, "Connexion abandonnée"},
    {ENOTCONN, "Point de terminaison non connecté"},
    {ENETUNREACH, "Réseau inaccessible"},
    {EHOSTUNREACH, "Hôte inaccessible"},
    {EADDRINUSE, "Adresse déjà utilisée"},
};

// Both categories must be accepted: on Linux each numbers its errors with errno values, and an
// exception may carry either one. Any other category has its own numbering, so looking its values
// up in CAUSES would give an unrelated cause.
bool categorie_errno(const std::error_code& c) {
  return c.category() == std::generic_category() || c.category() == std::system_category();
}

// The size test comes first because the subtraction is unsigned and would wrap around for a text
// shorter than the ending.
bool finit_par(std::string_view s, std::string_view fin) {
  return s.size() >= fin.size() && s.substr(s.size() - fin.size()) == fin;
}

// Le texte donné à la construction, retrouvé dans what() (« <prefixe><texte>: <anglais><suffixe> ») ;
// vide quand ce n'est que le texte anglais de l'erreur elle-même, ou sa cause en français.
std::string contexte(std::string_view quoi, std::string_view prefixe, std::string_view suffixe,
                     const std::error_code& c) {
  if (quoi.substr(0, prefixe.size()) == prefixe) quoi.remove_prefix(prefixe.size());
  // The paths go before the English text, since they come after it and would hide it from the next
  // test. Example: « filesystem error: cannot open: Permission denied [/a] » becomes « cannot
  // open: Permission denied », then « cannot open ».
  if (finit_par(quoi, suffixe)) quoi.remove_suffix(suffixe.size());
  const std::string anglais = c.message();
  // The 2 extra characters are the « : » separator and its space.
  if (finit_par(quoi, ": " + anglais)) quoi.remove_suffix(anglais.size() + 2);
  // Without this test the same cause would appear twice, once as context and once as the cause
  // added by message().
  if (quoi.empty() || quoi == anglais || quoi == cause(c.value())) return "";
  return std::string(quoi);
}

}  // namespace

std::string cause(int erreur) {
  for (const Cause& c : CAUSES)
    if (c.erreur == erreur) return c.texte;
  // For instance, 9999 gives « Erreur système 9999 », so the result is never empty.
  return "Erreur système " + std::to_string(erreur);
}

std::string cause(const std::error_code& code) {
  return categorie_errno(code) ? cause(code.value()) : code.message();
}

std::string avec_objet(int erreur, std::string_view objet) {
  std::string r = cause(erreur);
  r += ": '";
  r += objet;
  r += '\'';
  return r;
}

// filesystem_error derives from system_error, so it has to be tried first; in the other order its
// paths would never reach the French text.
std::string message(const std::exception& e) {
  if (const auto* f = dynamic_cast<const fs::filesystem_error*>(&e)) {
    if (!categorie_errno(f->code())) return e.what();
    std::string chemins;
    // Rebuilds the bracketed paths as what() writes them at its end, so that contexte can cut them
    // off; a different layout would leave them in the context.
    if (!f->path1().empty()) chemins += " [" + f->path1().native() + "]";
    if (!f->path2().empty()) chemins += " [" + f->path2().native() + "]";
    const std::string ctx = contexte(e.what(), "filesystem error: ", chemins, f->code());
    std::string r = ctx.empty() ? std::string() : ctx + " : ";
    // With no first path there is no object to quote, so only the context and the cause are given.
    if (f->path1().empty()) return r + cause(f->code().value());
    r += avec_objet(f->code().value(), f->path1().native());
    if (!f->path2().empty()) r += " -> '" + f->path2().native() + "'";
    return r;
  }
  if (const auto* s = dynamic_cast<const std::system_error*>(&e)) {
    if (!categorie_errno(s->code())) return e.what();
    const std::string ctx = contexte(e.what(), "", "", s->code());
    return ctx.empty() ? cause(s->code().value()) : ctx + " : " + cause(s->code().value());
  }
  return e.what();
}

}  // namespace velmora::erreurs_systeme
