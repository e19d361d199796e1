#include "socle/regex.hpp"

#include <algorithm>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "socle/texte.hpp"

namespace velmora {

namespace {

// Limites des motifs venus du modèle : assez larges pour tout motif raisonnable, assez basses pour
// qu'un retour arrière catastrophique s'arrête en une fraction de seconde.
constexpr std::uint32_t limite_correspondance = 1'000'000;
constexpr std::uint32_t limite_profondeur = 100'000;
constexpr std::uint32_t limite_tas_kio = 64 * 1024;

struct LibereDonnees {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
using Donnees = std::unique_ptr<pcre2_match_data, LibereDonnees>;

PCRE2_SPTR sujet_de(std::string_view s) {
  static const char vide[] = "";
  return reinterpret_cast<PCRE2_SPTR>(s.data() ? s.data() : vide);
}

}  // namespace

struct Regex::Code {
  pcre2_code* code = nullptr;
  pcre2_match_context* contexte = nullptr;  // limites ; nul sans limites
  std::uint32_t groupes = 0;

  Code() = default;
  Code(const Code&) = delete;
  Code& operator=(const Code&) = delete;
  ~Code() {
    if (contexte) pcre2_match_context_free(contexte);
    if (code) pcre2_code_free(code);
  }

  // Une tentative ; retombe sur l'interpréteur quand la pile de la compilation native ne suffit pas.
  int essayer(std::string_view sujet, std::size_t depart, std::uint32_t options, pcre2_match_data* d) const {
    int rc = pcre2_match(code, sujet_de(sujet), sujet.size(), depart, options, d, contexte);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
      rc = pcre2_match(code, sujet_de(sujet), sujet.size(), depart, options | PCRE2_NO_JIT, d, contexte);
    }
    return rc;
  }

  void remplir(int rc, pcre2_match_data* d, Correspondance& m) const {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(d);
    m.debut = ov[0];
    m.fin = ov[1];
    m.groupes.assign(groupes + 1, std::nullopt);
    for (std::uint32_t g = 0; g <= groupes && static_cast<int>(g) < rc; ++g) {
      if (ov[2 * g] != PCRE2_UNSET) m.groupes[g] = std::make_pair(ov[2 * g], ov[2 * g + 1]);
    }
  }
};

std::optional<Regex> Regex::compiler(std::string_view motif, const Options& o, std::string* erreur) {
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (o.insensible_casse) options |= PCRE2_CASELESS;
  if (o.multiligne) options |= PCRE2_MULTILINE;
  if (o.point_tout) options |= PCRE2_DOTALL;
  int code_erreur = 0;
  PCRE2_SIZE position = 0;
  pcre2_code* code =
      pcre2_compile(sujet_de(motif), motif.size(), options, &code_erreur, &position, nullptr);
  if (code == nullptr) {
    if (erreur) {
      PCRE2_UCHAR tampon[256];
      const int n = pcre2_get_error_message(code_erreur, tampon, sizeof tampon);
      std::string message = n > 0 ? std::string(reinterpret_cast<const char*>(tampon), static_cast<std::size_t>(n))
                                  : "expression invalide";
      // Position en caractères.
      const std::size_t caracteres = texte::longueur(motif.substr(0, std::min(position, motif.size())));
      *erreur = message + " at offset " + std::to_string(caracteres);
    }
    return std::nullopt;
  }
  auto c = std::make_shared<Code>();
  c->code = code;
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // facultatif : l'interpréteur sert quand c'est impossible
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &c->groupes);
  if (o.limites) {
    c->contexte = pcre2_match_context_create(nullptr);
    if (c->contexte) {
      pcre2_set_match_limit(c->contexte, limite_correspondance);
      pcre2_set_depth_limit(c->contexte, limite_profondeur);
      pcre2_set_heap_limit(c->contexte, limite_tas_kio);
    }
  }
  Regex r;
  r._code = std::move(c);
  return r;
}

Regex::Resultat Regex::chercher(std::string_view sujet, std::size_t depart, Correspondance* m) const {
  if (!_code || depart > sujet.size()) return Resultat::absent;
  // Données de correspondance gardées par fil : un appel par ligne ne paie pas une allocation.
  thread_local Donnees d;
  thread_local std::uint32_t paires = 0;
  if (!d || paires < _code->groupes + 1) {
    paires = std::max<std::uint32_t>(_code->groupes + 1, 16);
    d.reset(pcre2_match_data_create(paires, nullptr));
    if (!d) {
      paires = 0;
      return Resultat::absent;
    }
  }
  const int rc = _code->essayer(sujet, depart, 0, d.get());
  if (rc >= 0) {
    if (m) _code->remplir(rc, d.get(), *m);
    return Resultat::trouve;
  }
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT) {
    return Resultat::limite;
  }
  return Resultat::absent;
}

bool Regex::trouve(std::string_view sujet) const { return chercher(sujet) == Resultat::trouve; }

std::vector<Regex::Correspondance> Regex::toutes(std::string_view sujet) const {
  std::vector<Correspondance> sortie;
  if (!_code) return sortie;
  Donnees d(pcre2_match_data_create_from_pattern(_code->code, nullptr));
  if (!d) return sortie;
  std::size_t pos = 0;
  std::uint32_t options = 0;
  while (pos <= sujet.size()) {
    const int rc = _code->essayer(sujet, pos, options, d.get());
    if (rc == PCRE2_ERROR_NOMATCH && options != 0) {
      // Après une correspondance vide, aucune non vide au même endroit : un caractère plus loin.
      if (pos >= sujet.size()) break;
      texte::lire_point(sujet, pos);
      options = 0;
      continue;
    }
    if (rc < 0) break;  // absent, ou limite atteinte : on garde ce qui a été trouvé
    Correspondance m;
    _code->remplir(rc, d.get(), m);
    // Une correspondance vide impose de chercher ensuite une correspondance non vide au même endroit.
    options = m.fin == m.debut ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
    pos = m.fin;
    sortie.push_back(std::move(m));
  }
  return sortie;
}

}  // namespace velmora
