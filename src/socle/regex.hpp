// Expressions régulières PCRE2 (UTF et UCP toujours), compilées une fois, données de correspondance par appel.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Options de compilation (hors de la classe : g++ 12 refuse sinon `= {}` en argument par défaut).
struct OptionsRegex {
  bool insensible_casse = false;  // PCRE2_CASELESS
  bool multiligne = false;        // PCRE2_MULTILINE
  bool point_tout = false;        // PCRE2_DOTALL
  bool limites = false;           // limites de correspondance et de profondeur (motifs venus du modèle)
};

// Copiable à bas coût (code compilé partagé, en lecture seule) ; utilisable depuis plusieurs fils à la
// fois. Un sujet en UTF-8 invalide ne fait jamais échouer : les séquences invalides ne correspondent à rien.
// Les positions sont en octets ; `texte::longueur(sujet.substr(0, pos))` les donne en caractères.
class Regex {
 public:
  using Options = OptionsRegex;

  // Une correspondance ; positions en octets dans le sujet, groupe 0 = tout.
  struct Correspondance {
    std::size_t debut = 0;
    std::size_t fin = 0;
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groupes;
  };

  enum class Resultat { trouve, absent, limite };

  // Compile ; absent en cas d'échec, `erreur` reçoit le message de PCRE2 suivi de la position en
  // caractères (« missing closing parenthesis at offset 3 »). Ne lève jamais.
  static std::optional<Regex> compiler(std::string_view motif, const Options& o = {}, std::string* erreur = nullptr);

  // Cherche à partir de l'octet `depart`. `limite` quand une limite de correspondance a été atteinte.
  Resultat chercher(std::string_view sujet, std::size_t depart = 0, Correspondance* m = nullptr) const;
  // Vrai quand le motif trouve quelque chose (une limite atteinte compte comme absent).
  bool trouve(std::string_view sujet) const;
  // Toutes les correspondances qui ne se chevauchent pas, dans l'ordre ; une correspondance vide est
  // permise juste après une correspondance non vide (« x* » sur « axb » : 0-0, 1-2, 2-2, 3-3).
  // Une limite atteinte arrête la recherche : seules les correspondances déjà trouvées sont rendues.
  std::vector<Correspondance> toutes(std::string_view sujet) const;
  // Remplace chaque correspondance par ce que rend `par`.
  template <class F>
  std::string remplacer(std::string_view sujet, F&& par) const {
    std::string sortie;
    std::size_t pos = 0;
    for (const auto& m : toutes(sujet)) {
      sortie.append(sujet.substr(pos, m.debut - pos));
      sortie += par(sujet, m);
      pos = m.fin;
    }
    sortie.append(sujet.substr(pos));
    return sortie;
  }

  struct Code;

 private:
  std::shared_ptr<const Code> _code;
};

}  // namespace velmora
