/*
 * Turns a published manifest into a decision for one machine: cible names the target, choisir
 * picks its archive entry, version_manifeste and plus_recente tell whether the announced version
 * is newer, and empreinte_ok checks archive bytes against a digest. The manifest is handled as
 * arbitrary JSON, so a missing member or a wrong type gives an empty or false result rather than
 * an exception. An unsupported machine is different: cible throws. Nothing is remembered between
 * calls, so the functions depend on no call order.
 */
#include "livraison/manifeste.hpp"

#include <openssl/crypto.h>

#include <cstdlib>

#if defined(_WIN32)
#else
#include <sys/utsname.h>
#endif

#include "socle/reglages.hpp"
#include "socle/texte.hpp"

namespace velmora::livraison {

using ordered_json = velmora::json::Valeur;

namespace {

// substr stops at the end of s, so a text shorter than debut simply compares unequal and needs no
// length test.
bool commence_par(std::string_view s, std::string_view debut) { return s.substr(0, debut.size()) == debut; }

// Blancs retirés aux bouts, puis tous les « v » minuscules de tête.
std::string sans_v(std::string_view brut) {
  std::string s = texte::trim(brut);
  // Every leading "v" goes, not just the first: "vv1.2" gives "1.2", and "v" alone gives the empty
  // text.
  std::size_t i = 0;
  while (i < s.size() && s[i] == 'v') ++i;
  return s.substr(i);
}

// Le membre `cle` d'un objet sous forme de texte ; absent, null, faux, zéro ou vide donnent le texte vide.
std::string texte_membre(const ordered_json& o, const char* cle) {
  if (!o.is_object()) return "";
  const auto it = o.find(cle);
  if (it == o.end() || !reglages::vrai(*it)) return "";
  return texte::texte_de(*it);
}

// Noms du système et de la machine donnés par la plateforme.
std::pair<std::string, std::string> plateforme() {
#if defined(_WIN32)
  const char* arch = std::getenv("PROCESSOR_ARCHITECTURE");
  return {"Windows", arch != nullptr ? arch : ""};
#else
  utsname u{};
  // Empty names match no supported system or architecture, so a uname failure surfaces in cible as
  // a LivraisonError unless the caller supplied both names.
  if (::uname(&u) != 0) return {"", ""};
  return {u.sysname, u.machine};
#endif
}

bool hex_minuscule(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool car_depot(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-';
}

// Compare deux nombres décimaux sans zéro de tête : -1, 0 ou 1.
int comparer_nombres(const std::string& a, const std::string& b) {
  // Without leading zeros, the longer number is the larger one: "10" beats "9" on length alone,
  // and equal lengths can be compared as text. Nothing is converted to an integer, so a very long
  // number cannot overflow. _tuple_version supplies the numbers in this form.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::string cible(const std::optional<std::string>& systeme, const std::optional<std::string>& machine) {
  const auto [sys_plateforme, mach_plateforme] = plateforme();
  // Both names are lowercased before the tests, so "Windows" with "AMD64" gives "windows-x64".
  const std::string sys = texte::minuscules(systeme && !systeme->empty() ? *systeme : sys_plateforme);
  const std::string mach = texte::minuscules(machine && !machine->empty() ? *machine : mach_plateforme);
  std::string partie_sys;
  // The system is settled before the architecture, so when both are unknown the system error is
  // the one reported. Windows is matched by prefix, which accepts "win32" as well as "windows".
  if (sys == "darwin") partie_sys = "darwin";
  else if (commence_par(sys, "win")) partie_sys = "windows";
  else if (sys == "linux") partie_sys = "linux";
  else throw LivraisonError(ERR_SYSTEME);
  std::string partie_arch;
  if (mach == "aarch64" || mach == "arm64") partie_arch = "arm64";
  else if (mach == "amd64" || mach == "x64" || mach == "x86_64") partie_arch = "x64";
  else throw LivraisonError(ERR_ARCHITECTURE);
  return partie_sys + "-" + partie_arch;
}

std::string url_manifeste() {
  const char* v = std::getenv("VELMORA_MANIFEST_URL");
  if (v != nullptr) return texte::trim(v);
  return std::string(URL_SITE) + "/downloads/latest.json";
}

std::string depot_valide(const std::optional<std::string>& valeur) {
  const std::string s = texte::trim(valeur.value_or(""));
  const auto barre = s.find('/');
  // The slash needs text on both sides: "/nom" and "nom/" are refused here.
  if (barre == std::string::npos || barre == 0 || barre + 1 == s.size()) return "";
  // Only the first slash is exempt from the character test, so a second one, as in "a/b/c", makes
  // the value invalid.
  for (std::size_t i = 0; i < s.size(); ++i)
    if (i != barre && !car_depot(s[i])) return "";
  return s;
}

bool empreinte_ok(std::string_view contenu, std::string_view attendue) {
  const std::string a = texte::minuscules(texte::trim(attendue));
  // The length test also protects the comparison below, which reads 64 bytes from each buffer.
  if (a.size() != 64 || !hex_minuscule(a)) return false;
  const std::string calculee = sha256_hex(contenu);
  return CRYPTO_memcmp(calculee.data(), a.data(), 64) == 0;
}

bool asset_utilisable(const ordered_json& asset) {
  if (!asset.is_object()) return false;
  const auto url = asset.find("url");
  const auto sha = asset.find("sha256");
  if (url == asset.end() || sha == asset.end() || !url->is_string() || !sha->is_string()) return false;
  const std::string& adresse = url->get_ref<const std::string&>();
  const std::string empreinte = texte::minuscules(texte::trim(sha->get_ref<const std::string&>()));
  return commence_par(adresse, "https://") && empreinte.size() == 64 &&
         hex_minuscule(empreinte);
}

std::optional<ordered_json> choisir(const ordered_json& manifest, std::string_view nom_cible) {
  if (!manifest.is_object()) return std::nullopt;
  const auto cli = manifest.find("cli");
  if (cli == manifest.end() || !cli->is_object()) return std::nullopt;
  const auto assets = cli->find("assets");
  if (assets == cli->end() || !assets->is_object()) return std::nullopt;
  const auto asset = assets->find(std::string(nom_cible));
  if (asset == assets->end() || !asset_utilisable(*asset)) return std::nullopt;
  // The entry is returned as a copy, so it stays valid once the manifest is moved or destroyed;
  // resoudre relies on this.
  return *asset;
}

std::string version_manifeste(const ordered_json& manifest) {
  if (manifest.is_object()) {
    const auto cli = manifest.find("cli");
    if (cli != manifest.end() && cli->is_object()) {
      const std::string v = texte::trim(texte_membre(*cli, "version"));
      // Blanks are trimmed before the test, so a cli.version made of spaces falls through to the
      // top-level member. A value of "v" is not blank: it returns the empty text here, without
      // that fallback.
      if (!v.empty()) return sans_v(v);
    }
  }
  return sans_v(texte_membre(manifest, "version"));
}

std::vector<std::string> _tuple_version(std::string_view valeur) {
  const std::string s = sans_v(valeur);
  if (s.empty()) return {"0"};
  std::vector<std::string> r;
  std::size_t debut = 0;
  // "v1.02.3-beta" loses its "v" and yields "1", "2", "3". An empty piece counts as zero, so
  // "1..2" yields "1", "0", "2". The loop ends after the piece that has no dot behind it.
  while (true) {
    const std::size_t fin = s.find('.', debut);
    const std::string_view morceau =
        std::string_view(s).substr(debut, fin == std::string::npos ? std::string::npos : fin - debut);
    std::size_t i = 0;
    while (i < morceau.size() && morceau[i] >= '0' && morceau[i] <= '9') ++i;
    // Leading zeros are dropped but the last digit is kept, so "000" becomes "0". comparer_nombres
    // needs this form because it compares lengths first.
    std::string_view chiffres = morceau.substr(0, i);
    while (chiffres.size() > 1 && chiffres.front() == '0') chiffres.remove_prefix(1);
    r.emplace_back(chiffres.empty() ? "0" : chiffres);
    if (fin == std::string::npos) break;
    debut = fin + 1;
  }
  return r;
}

bool plus_recente(std::string_view distante, std::string_view locale) {
  const auto a = _tuple_version(distante);
  const auto b = _tuple_version(locale);
  // The first differing number decides, by value and not as text: "1.10" is newer than "1.9".
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (const int c = comparer_nombres(a[i], b[i]); c != 0) return c > 0;
  // When one sequence extends the other, the longer wins: "1.2.0" is newer than "1.2". Equal
  // sequences give false.
  return a.size() > b.size();
}

}  // namespace velmora::livraison
