/*
 * Saves, reads and erases a single session token, in the system's secret store when one is usable
 * and otherwise in a private file. The public operations work out the mode again at each call,
 * then dispatch to the macOS, Windows or secret-tool functions. They absorb exceptions from the
 * native store and go on to the file. The macOS and Windows functions receive a loader that
 * returns a table of library entry points, and reach the system only through that table.
 */
#include "agent/coffre.hpp"

#include <cstring>
#include <optional>
#include <system_error>

#if defined(__APPLE__)
#include <dlfcn.h>
#endif
#if defined(_WIN32)
#include <windows.h>
#endif

#include "socle/fichiers.hpp"
#include "socle/processus.hpp"
#include "socle/reglages.hpp"
#include "socle/texte.hpp"

namespace velmora::coffre {

namespace fs = std::filesystem;

namespace {

const char* nom_systeme() {
#if defined(__APPLE__)
  return "Darwin";
#elif defined(_WIN32)
  return "Windows";
#elif defined(__linux__)
  return "Linux";
#else
  return "";
#endif
}

// UTF-8 → UTF-16 (paires de substitution au-delà du plan de base).
std::u16string utf16(std::string_view utf8) {
  std::u16string r;
  for (char32_t cp : texte::decoder(utf8)) {
    // A code point above the base plane becomes two units: U+1F600 minus 0x10000 is 0xF600, whose
    // high bits 0x3D give D83D and low ten bits 0x200 give DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      r.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      r.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      r.push_back(static_cast<char16_t>(cp));
    }
  }
  return r;
}

// Décodage strict des octets rendus par un magasin ; lève quand ce n'est pas de l'UTF-8.
std::string utf8_strict(std::string octets) {
  // Rejecting the bytes by exception, rather than altering them, lets lire_jeton turn to the file
  // instead of returning a changed token.
  if (!texte::utf8_valide(octets))
    throw std::runtime_error("le magasin de secrets a rendu un jeton qui n'est pas de l'UTF-8 valide");
  return octets;
}

processus::Resultat secret_tool(std::string_view operation, std::optional<std::string> entree,
                                std::chrono::milliseconds delai) {
  processus::Options o;
  o.argv = _argv_secret_tool(operation);
  // The token travels as process input and is never put in argv, since command lines can be
  // visible to other processes.
  o.entree = std::move(entree);
  o.delai = delai;
  o.max_tete = 1 << 16;
  o.max_queue = 0;
  return processus::executer(o);
}

}  // namespace

// --- Choix du magasin ----------------------------------------------------

std::string _mode_pour(std::string_view reglage, std::string_view systeme, bool secret_tool) {
  // This setting wins over the platform, whatever its case or surrounding blanks: " File " on
  // Darwin gives "file". Other values are ignored, and secret_tool matters only on Linux.
  if (texte::minuscules(texte::trim(reglage)) == "file") return "file";
  if (systeme == "Darwin") return "macos";
  if (systeme == "Windows") return "windows";
  if (systeme == "Linux") return secret_tool ? "linux" : "file";
  return "file";
}

std::string _mode() {
  const std::string reglage = reglages::env("VELMORA_SECRET_STORE").value_or("");
  const std::string_view systeme = nom_systeme();
  // The short circuit limits the program search to Linux, the only system whose mode depends on
  // it.
  const bool st = systeme == "Linux" && processus::chercher_programme("secret-tool").has_value();
  return _mode_pour(reglage, systeme, st);
}

bool _utiliser_natif() { return _mode() != "file"; }

bool _natif_ecrire(const std::string& token) {
  const std::string m = _mode();
  if (m == "macos") return _macos_ecrire(token);
  if (m == "windows") return _windows_ecrire(token);
  if (m == "linux") return _linux_ecrire(token);
  // In "file" mode nothing was written, and false sends enregistrer_jeton to the file.
  return false;
}

std::string _natif_lire() {
  const std::string m = _mode();
  if (m == "macos") return _macos_lire();
  if (m == "windows") return _windows_lire();
  if (m == "linux") return _linux_lire();
  return "";
}

void _natif_effacer() {
  const std::string m = _mode();
  if (m == "macos") _macos_effacer();
  else if (m == "windows") _windows_effacer();
  else if (m == "linux") _linux_effacer();
}

// --- Opérations publiques ------------------------------------------------

void enregistrer_jeton(std::string_view token) {
  const std::string t = texte::trim(token);
  // A rejected token is dropped silently and whatever was stored before stays. The test follows
  // the trim, so "abc\n" is accepted as "abc" while "a\nb" is refused.
  if (t.empty() || t.find('\n') != std::string::npos || t.find('\0') != std::string::npos) return;
  if (_utiliser_natif()) {
    try {
      if (_natif_ecrire(t)) {
        // Done only once the native write has succeeded, so that a copy left by an earlier
        // fallback does not linger beside the new token.
        _effacer_fichier();
        return;
      }
    } catch (...) {
      // Magasin du système indisponible : repli sur le fichier privé.
    }
  }
  // Also reached when the native write returns false without throwing. A failure here does go up
  // to the caller, as there is no further fallback.
  _ecrire_fichier(t);
}

std::string lire_jeton() {
  if (_utiliser_natif()) {
    try {
      std::string t = _natif_lire();
      // An empty native answer is not final: the token may have been saved in the file while the
      // native store was failing.
      if (!t.empty()) return t;
    } catch (...) {
      // Magasin du système indisponible : le jeton enregistré en repli se lit dans le fichier privé.
    }
  }
  return _lire_fichier();
}

void effacer_jeton() {
  if (_utiliser_natif()) {
    try {
      _natif_effacer();
    } catch (...) {
      // Magasin du système indisponible : il ne peut rien garder ; la copie du fichier est effacée ensuite.
    }
  }
  _effacer_fichier();
}

// --- Fichier de repli ----------------------------------------------------

fs::path _chemin_fichier() { return fs::path(fichiers::dossier_personnel()) / ".velmora" / "cloud-token"; }

void _ecrire_fichier(std::string_view token) {
  const fs::path chemin = _chemin_fichier();
  fs::create_directories(chemin.parent_path());
  std::error_code ec;
  // Resserré en 0700 sans rendre un droit que l'utilisateur s'est retiré ; un échec ici est sans suite.
  fichiers::dossier_prive(chemin.parent_path(), ec);
  // The failure tolerated above must not leave its code behind, or the exception below could
  // report the wrong cause.
  ec.clear();
  if (!fichiers::ecrire_prive(chemin, token, ec))
    throw fs::filesystem_error("écriture du jeton de session impossible", chemin, ec);
}

std::string _lire_fichier() {
  std::optional<std::string> contenu = fichiers::lire(_chemin_fichier());
  // Missing content and invalid UTF-8 both read as an empty token, so the caller cannot tell them
  // from no token at all.
  if (!contenu || !texte::utf8_valide(*contenu)) return "";
  return texte::trim(*contenu);
}

void _effacer_fichier() {
  std::error_code ec;
  // With the error_code overload, a missing file is not an error and a failed removal does not
  // throw.
  fs::remove(_chemin_fichier(), ec);
}

// --- Secret Service ------------------------------------------------------

std::vector<std::string> _argv_secret_tool(std::string_view operation) {
  std::vector<std::string> argv{"secret-tool", std::string(operation)};
  if (operation == "store") argv.push_back("--label=Velmora");
  // The same attribute pairs serve store, lookup and clear, which is how the later operations find
  // the stored entry. Changing them would orphan tokens already saved. The label goes before them
  // and only with store.
  for (const char* m : {"service", SERVICE, "account", COMPTE}) argv.push_back(m);
  return argv;
}

bool _linux_ecrire(const std::string& token, std::chrono::milliseconds delai) {
  const processus::Resultat r = secret_tool("store", token, delai);
  // The exit code is consulted only for a process that started and ended within the delay.
  if (!r.lance || r.delai_depasse) return false;
  return r.code == 0;
}

std::string _linux_lire(std::chrono::milliseconds delai) {
  const processus::Resultat r = secret_tool("lookup", std::nullopt, delai);
  if (!r.lance || r.delai_depasse || r.code != 0) return "";
  return texte::trim(texte::reparer(r.sortie.texte()));
}

void _linux_effacer(std::chrono::milliseconds delai) { (void)secret_tool("clear", std::nullopt, delai); }

// --- Trousseau macOS -----------------------------------------------------

FonctionsSecurity _security() {
#if defined(__APPLE__)
  // The handle is not closed, because the pointers placed in the table lead into this library and
  // must stay valid after the return.
  void* lib = ::dlopen("/System/Library/Frameworks/Security.framework/Security", RTLD_NOW);
  if (!lib) throw ErreurSecurity("Security.framework introuvable");
  FonctionsSecurity f{};
  f.SecKeychainAddGenericPassword =
      reinterpret_cast<decltype(f.SecKeychainAddGenericPassword)>(::dlsym(lib, "SecKeychainAddGenericPassword"));
  f.SecKeychainFindGenericPassword = reinterpret_cast<decltype(f.SecKeychainFindGenericPassword)>(
      ::dlsym(lib, "SecKeychainFindGenericPassword"));
  f.SecKeychainItemFreeContent =
      reinterpret_cast<decltype(f.SecKeychainItemFreeContent)>(::dlsym(lib, "SecKeychainItemFreeContent"));
  f.SecKeychainItemDelete =
      reinterpret_cast<decltype(f.SecKeychainItemDelete)>(::dlsym(lib, "SecKeychainItemDelete"));
  // One missing symbol fails the whole load, so the functions using the table call its pointers
  // without testing them.
  if (!f.SecKeychainAddGenericPassword || !f.SecKeychainFindGenericPassword || !f.SecKeychainItemFreeContent ||
      !f.SecKeychainItemDelete)
    throw ErreurSecurity("Security.framework introuvable");
  // CoreFoundation is looked up only when a reference is released, so this call can throw; that is
  // why the destructors below wrap it in a try block.
  f.CFRelease = [](void* ref) {
    void* cf = ::dlopen("/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation", RTLD_NOW);
    if (!cf) throw ErreurSecurity("CoreFoundation.framework introuvable");
    auto rel = reinterpret_cast<void (*)(const void*)>(::dlsym(cf, "CFRelease"));
    if (!rel) throw ErreurSecurity("CoreFoundation.framework introuvable");
    rel(ref);
  };
  return f;
#else
  throw ErreurSecurity("Security.framework introuvable");
#endif
}

ResultatRecherche _macos_trouver(const FonctionsSecurity& lib) {
  ResultatRecherche r;
  // The lengths are passed explicitly, and the null keychain means the default search list. On
  // success the caller owns both results: the data goes to SecKeychainItemFreeContent and the item
  // to CFRelease.
  r.status = lib.SecKeychainFindGenericPassword(nullptr, static_cast<std::uint32_t>(std::strlen(SERVICE)), SERVICE,
                                                static_cast<std::uint32_t>(std::strlen(COMPTE)), COMPTE,
                                                &r.longueur, &r.donnees, &r.element);
  return r;
}

bool _macos_ecrire(const std::string& token, ChargeurSecurity charger) {
  const FonctionsSecurity lib = charger();
  // Adding an item that already exists fails as a duplicate, so the old one is removed first. The
  // library is loaded before this because _macos_effacer absorbs ErreurSecurity, whereas a write
  // must let it out.
  _macos_effacer(charger);
  const OSStatus32 s = lib.SecKeychainAddGenericPassword(
      nullptr, static_cast<std::uint32_t>(std::strlen(SERVICE)), SERVICE,
      static_cast<std::uint32_t>(std::strlen(COMPTE)), COMPTE, static_cast<std::uint32_t>(token.size()),
      token.data(), nullptr);
  return s == 0;
}

std::string _macos_lire(ChargeurSecurity charger) {
  const FonctionsSecurity lib = charger();
  ResultatRecherche r = _macos_trouver(lib);
  // Libère ce que la recherche a rendu, quoi qu'il arrive ensuite.
  struct Liberation {
    // Both references point to locals declared before the guard, which therefore outlive it.
    const FonctionsSecurity& lib;
    ResultatRecherche& r;
    ~Liberation() {
      if (r.donnees) lib.SecKeychainItemFreeContent(nullptr, r.donnees);
      if (r.element) {
        try {
          lib.CFRelease(r.element);
        } catch (...) {
          // CoreFoundation absent : la référence ne peut être rendue, et rien ne doit sortir d'un destructeur.
        }
      }
    }
  } liberation{lib, r};
  if (r.status != 0 || r.donnees == nullptr) return "";
  // The data has no guaranteed terminator, hence the explicit length. The string is copied before
  // the guard frees the buffer, and the guard also runs if the UTF-8 check throws.
  return utf8_strict(std::string(static_cast<const char*>(r.donnees), r.longueur));
}

void _macos_effacer(ChargeurSecurity charger) {
  std::optional<FonctionsSecurity> lib;
  try {
    lib = charger();
  } catch (const ErreurSecurity&) {
    // Without the library there is no keychain to erase from, so this counts as done.
    return;
  }
  ResultatRecherche r = _macos_trouver(*lib);
  // Only the item is needed for the deletion, so the password bytes are given back at once.
  if (r.donnees) lib->SecKeychainItemFreeContent(nullptr, r.donnees);
  if (r.element == nullptr) return;
  struct Relache {
    const FonctionsSecurity& lib;
    void* element;
    // Deleting a keychain item does not release its reference, so the guard does it on each way
    // out, after the deletion.
    ~Relache() {
      try {
        lib.CFRelease(element);
      } catch (...) {
        // CoreFoundation absent : la référence ne peut être rendue, et rien ne doit sortir d'un destructeur.
      }
    }
  } relache{*lib, r.element};
  if (r.status != 0) return;
  lib->SecKeychainItemDelete(r.element);
}

// --- Gestionnaire d'identifiants Windows ---------------------------------

FonctionsAdvapi _advapi32() {
#if defined(_WIN32)
  HMODULE lib = ::LoadLibraryW(L"advapi32.dll");
  if (!lib) throw ErreurAdvapi("advapi32 introuvable");
  FonctionsAdvapi f{};
  f.CredWriteW = reinterpret_cast<decltype(f.CredWriteW)>(::GetProcAddress(lib, "CredWriteW"));
  f.CredReadW = reinterpret_cast<decltype(f.CredReadW)>(::GetProcAddress(lib, "CredReadW"));
  f.CredFree = reinterpret_cast<decltype(f.CredFree)>(::GetProcAddress(lib, "CredFree"));
  f.CredDeleteW = reinterpret_cast<decltype(f.CredDeleteW)>(::GetProcAddress(lib, "CredDeleteW"));
  if (!f.CredWriteW || !f.CredReadW || !f.CredFree || !f.CredDeleteW) throw ErreurAdvapi("advapi32 incomplet");
  return f;
#else
  throw ErreurAdvapi("advapi32 introuvable");
#endif
}

// The structure holds raw pointers into the four strings and owns nothing: they must outlive it
// and stay unmodified while it is in use. They are non-const references because its fields need
// writable pointers.
_CREDENTIALW _credential_pour(std::u16string& cible, std::u16string& compte, std::u16string& commentaire,
                              std::string& octets) {
  _CREDENTIALW c{};
  c.Flags = 0;
  c.Type = CRED_TYPE_GENERIC;
  c.TargetName = cible.data();
  c.Comment = commentaire.data();
  // The size is in bytes and leaves out the terminator: "abc" gives 3.
  c.CredentialBlobSize = static_cast<std::uint32_t>(octets.size());
  c.CredentialBlob = reinterpret_cast<unsigned char*>(octets.data());
  // The credential survives logoff for this user on this computer, but does not roam to others.
  c.Persist = CRED_PERSIST_LOCAL_MACHINE;
  c.UserName = compte.data();
  return c;
}

bool _windows_ecrire(const std::string& token, ChargeurAdvapi charger) {
  const FonctionsAdvapi lib = charger();
  std::u16string cible = utf16(_CIBLE_WINDOWS), compte = utf16(COMPTE), commentaire = utf16("Velmora");
  std::string octets = token;  // std::string garde un zéro final, non compté dans la taille
  _CREDENTIALW c = _credential_pour(cible, compte, commentaire, octets);
  // Here non-zero means success, the reverse of the macOS status. CredWriteW replaces a credential
  // with the same target and type, so no prior deletion is needed.
  return lib.CredWriteW(&c, 0) != 0;
}

std::string _windows_lire(ChargeurAdvapi charger) {
  const FonctionsAdvapi lib = charger();
  const std::u16string cible = utf16(_CIBLE_WINDOWS);
  _CREDENTIALW* c = nullptr;
  // A missing credential and any other read failure both give an empty token, which sends
  // lire_jeton to the file.
  if (lib.CredReadW(cible.c_str(), CRED_TYPE_GENERIC, 0, &c) == 0) return "";
  std::string octets;
  // The blob belongs to the block that CredFree releases, so it is copied first, by size because
  // it carries no terminator.
  if (c && c->CredentialBlob) octets.assign(reinterpret_cast<const char*>(c->CredentialBlob), c->CredentialBlobSize);
  lib.CredFree(c);
  // Checked after CredFree, so an exception leaves no block unreleased.
  return utf8_strict(std::move(octets));
}

void _windows_effacer(ChargeurAdvapi charger) {
  const FonctionsAdvapi lib = charger();
  // The target and type must match those used for writing, since together they identify the
  // credential.
  const std::u16string cible = utf16(_CIBLE_WINDOWS);
  (void)lib.CredDeleteW(cible.c_str(), CRED_TYPE_GENERIC, 0);
}

}  // namespace velmora::coffre
