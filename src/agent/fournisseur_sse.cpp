#include "agent/fournisseur_sse.hpp"

#include <cstring>

#include "socle/json.hpp"
#include "socle/reglages.hpp"
#include "socle/texte.hpp"

namespace velmora {

using ordered_json = velmora::json::Valeur;

namespace {

bool blanc_json(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Lecture rapide d'une charge faite d'un objet JSON dont tous les membres sont des textes (la forme
// courante d'un « delta ») : la valeur du dernier membre `content` est ajoutée à `sortie`.
// Rend faux, `sortie` inchangée, dès que la charge sort de cette forme ; la lecture complète décide alors.
bool contenu_rapide(std::string_view d, std::string& sortie, std::string& tampon) {
  const std::size_t base = sortie.size();
  auto echec = [&] {
    sortie.resize(base);
    return false;
  };
  std::size_t i = 0;
  auto sauter = [&] {
    while (i < d.size() && blanc_json(d[i])) ++i;
  };
  sauter();
  if (i >= d.size() || d[i] != '{') return false;
  ++i;
  sauter();
  if (i < d.size() && d[i] == '}') {
    ++i;
  } else {
    constexpr std::string_view cle_contenu = "\"content\"";
    while (true) {
      bool est_contenu;
      if (d.substr(i, cle_contenu.size()) == cle_contenu) {
        est_contenu = true;
        i += cle_contenu.size();
      } else {
        tampon.clear();
        if (!json::lire_chaine(d, i, tampon)) return echec();
        est_contenu = tampon == "content";
      }
      sauter();
      if (i >= d.size() || d[i] != ':') return echec();
      ++i;
      sauter();
      if (est_contenu) {
        sortie.resize(base);  // seul le dernier membre `content` compte
        if (!json::lire_chaine(d, i, sortie)) return echec();
      } else {
        tampon.clear();
        if (!json::lire_chaine(d, i, tampon)) return echec();
      }
      sauter();
      if (i < d.size() && d[i] == ',') {
        ++i;
        sauter();
        continue;
      }
      if (i < d.size() && d[i] == '}') {
        ++i;
        break;
      }
      return echec();
    }
  }
  sauter();
  return i == d.size() || echec();
}

// `v` sans les blancs qui l'entourent ; le cas courant (« data: {...} ») sans décoder de caractère.
std::string_view sans_blancs(std::string_view v) {
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  if (v.empty()) return v;
  const auto debut = static_cast<unsigned char>(v.front()), fin = static_cast<unsigned char>(v.back());
  if (debut <= 0x20 || debut >= 0x80 || fin <= 0x20 || fin >= 0x80) return texte::trim_vue(v);
  return v;
}

// Voie rapide de la forme dominante d'un flux : « event: delta », une ligne « data: » dont la charge
// ne porte que des textes, puis la ligne vide, le tout dans `bloc` à partir de `p`. Le contenu est
// ajouté à `sortie` et `p` avancé après la ligne vide ; faux, rien de changé, hors de cette forme
// exacte (la lecture générale décide alors). L'UTF-8 n'a pas à être revu : hors des textes, seuls des
// octets ASCII sont admis, et la lecture des textes refuse toute séquence invalide.
bool delta_rapide(std::string_view bloc, std::size_t& p, std::string& sortie, std::string& tampon) {
  constexpr std::string_view tete = "event: delta\ndata: ";
  // Forme exacte la plus fréquente, {"content": "…"}, lue d'un trait.
  constexpr std::string_view ouverture = "event: delta\ndata: {\"content\": ";
  if (bloc.size() - p < tete.size()) return false;
  const char* ici = bloc.data() + p;
  if (bloc.size() - p > ouverture.size() && std::memcmp(ici, ouverture.data(), ouverture.size()) == 0) {
    const std::size_t base = sortie.size();
    std::size_t i = p + ouverture.size();
    if (json::lire_chaine(bloc, i, sortie) && bloc.size() - i >= 3 && bloc[i] == '}' && bloc[i + 1] == '\n' &&
        bloc[i + 2] == '\n') {
      p = i + 3;
      return true;
    }
    sortie.resize(base);
  } else if (std::memcmp(ici, tete.data(), tete.size()) != 0) {
    return false;
  }
  const std::size_t debut = p + tete.size();
  const auto nl = bloc.find('\n', debut);
  if (nl == std::string_view::npos || nl + 1 >= bloc.size() || bloc[nl + 1] != '\n') return false;
  if (!contenu_rapide(bloc.substr(debut, nl - debut), sortie, tampon)) return false;
  p = nl + 2;
  return true;
}

}  // namespace

void LecteurSseCloud::ajouter(std::string_view octets) {
  std::size_t debut = 0;
  if (!_reste.empty()) {
    const auto nl = octets.find('\n');
    if (nl == std::string_view::npos) {
      _reste.append(octets);
      return;
    }
    _reste.append(octets.substr(0, nl));
    _ligne(_reste);
    _fixer();
    _reste.clear();
    debut = nl + 1;
  }
  // Les lignes complètes de ce morceau.
  const auto fin = octets.rfind('\n');
  if (fin != std::string_view::npos && fin >= debut) {
    const std::string_view bloc = octets.substr(debut, fin + 1 - debut);
    std::size_t p = 0;
    while (p < bloc.size()) {
      if (_nom == Nom::message && _nb_donnees == 0 && delta_rapide(bloc, p, _resultat.texte, _tampon)) continue;
      const auto nl = bloc.find('\n', p);
      _ligne(bloc.substr(p, nl - p));
      p = nl + 1;
    }
    debut = fin + 1;
  }
  _fixer();
  _reste.append(octets.substr(debut));
}

void LecteurSseCloud::_fixer() {
  if (!_en_vue) return;
  _donnees.assign(_vue);
  _en_vue = false;
}

void LecteurSseCloud::_ligne(std::string_view brute) {
  while (!brute.empty() && (brute.back() == '\r' || brute.back() == '\n')) brute.remove_suffix(1);
  if (brute.empty()) {
    _livrer();
    return;
  }
  bool evenement;
  if (brute.starts_with("event:")) evenement = true;
  else if (brute.starts_with("data:")) evenement = false;
  else return;
  // Ligne décodée en UTF-8, séquences invalides remplacées par U+FFFD.
  std::string reparee;
  if (!texte::utf8_valide(brute)) {
    reparee = texte::reparer(brute);
    brute = reparee;
  }
  const std::string_view valeur = sans_blancs(brute.substr(evenement ? 6 : 5));
  if (evenement) {
    _nom = valeur == "delta" ? Nom::delta : valeur == "done" ? Nom::done : valeur == "error" ? Nom::error
         : valeur == "message" ? Nom::message : Nom::autre;
    return;
  }
  if (_nb_donnees == 0 && reparee.empty()) {
    // Cas courant : une seule ligne de données, lue en place.
    _vue = valeur;
    _en_vue = true;
  } else {
    _fixer();
    if (_nb_donnees > 0) _donnees.push_back('\n');
    _donnees.append(valeur);
  }
  ++_nb_donnees;
}

void LecteurSseCloud::_livrer() {
  const bool delta = _nom == Nom::delta, done = _nom == Nom::done, erreur = _nom == Nom::error;
  if (_nb_donnees > 0 && (delta || done || erreur)) {
    const std::string_view donnees = _en_vue ? _vue : std::string_view(_donnees);
    if (!(delta && contenu_rapide(donnees, _resultat.texte, _tampon))) {
      std::optional<ordered_json> v = json::parse(donnees);
      // Un texte qui n'est pas du JSON compte comme l'objet vide ; une autre valeur JSON est ignorée.
      if (!v || v->is_object()) {
        ordered_json charge = v ? std::move(*v) : ordered_json::object();
        if (delta) {
          if (charge.contains("content") && reglages::vrai(charge["content"]))
            _resultat.texte += texte::texte_de(charge["content"]);
          if (charge.contains("tool_calls") && charge["tool_calls"].is_array())
            for (auto& appel : charge["tool_calls"]) _resultat.tool_calls.push_back(std::move(appel));
        } else if (done) {
          _resultat.final = std::move(charge);
        } else {
          _resultat.erreur = std::move(charge);
        }
      }
    }
  }
  _nom = Nom::message;
  _donnees.clear();
  _en_vue = false;
  _nb_donnees = 0;
}

ResultatSse LecteurSseCloud::terminer() {
  if (!_reste.empty()) {
    const std::string derniere = std::move(_reste);
    _reste.clear();
    _ligne(derniere);
    _fixer();
  }
  _livrer();
  return std::move(_resultat);
}

ResultatSse _lire_sse(std::string_view flux) {
  LecteurSseCloud l;
  l.ajouter(flux);
  return l.terminer();
}

}  // namespace velmora
