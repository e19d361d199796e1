// Pseudo-terminal de test (forkpty) : lance un programme, lui envoie des octets, lit sa sortie.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace velmora::test {

class PseudoTerminal {
 public:
  struct Options {
    std::vector<std::string> argv;                          // argv[0] cherché dans le PATH
    std::optional<std::map<std::string, std::string>> env;  // absent : environnement hérité
    std::optional<std::string> cwd;
    unsigned short lignes = 24;
    unsigned short colonnes = 80;
    // Le programme tourne dans un groupe à lui, au premier plan du terminal, sous un parent qui ne fait
    // qu'attendre sa fin et en rendre le statut (un lanceur sans contrôle des travaux) : son groupe
    // n'est pas orphelin, SIGTSTP l'arrête vraiment, et personne ne reprend le terminal pendant l'arrêt.
    bool groupe_au_premier_plan = false;
  };

  // Exceptions : std::runtime_error si forkpty échoue.
  explicit PseudoTerminal(const Options& o);
  // Lance `argv` avec l'environnement hérité, dans le dossier courant, en 24×80.
  explicit PseudoTerminal(std::vector<std::string> argv) : PseudoTerminal(_options_de(std::move(argv))) {}
  // Tue le groupe du programme s'il tourne encore et l'attend.
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // Écrit des octets sur le terminal (comme des touches frappées).
  void envoyer(std::string_view octets);
  // Lit ce qui arrive pendant `delai` au plus ; rend les octets nouveaux (aussi ajoutés à `sortie()`).
  std::string lire(std::chrono::milliseconds delai);
  // Lit jusqu'à ce que la sortie cumulée (depuis `marque`) contienne `texte`, ou jusqu'au délai.
  // Rend vrai si le texte est apparu.
  bool attendre(std::string_view texte, std::chrono::milliseconds delai = std::chrono::seconds(5));
  // Tout ce qui a été lu depuis le lancement.
  const std::string& sortie() const { return _sortie; }
  // Oublie la sortie lue jusqu'ici pour les prochains `attendre`.
  void marquer() { _marque = _sortie.size(); }
  // Sortie lue depuis la dernière marque.
  std::string depuis_marque() const { return _sortie.substr(_marque); }
  void redimensionner(unsigned short lignes, unsigned short colonnes);
  // Attend la fin du programme en lisant sa sortie ; rend le code de sortie (-signal si tué),
  // ou rien si le délai passe.
  std::optional<int> attendre_fin(std::chrono::milliseconds delai = std::chrono::seconds(5));
  pid_t pid() const { return _pid; }
  // Le processus du programme : `pid()`, ou son enfant avec `groupe_au_premier_plan` (-1 s'il n'est
  // pas encore né ou a fini).
  pid_t pid_programme() const;
  // Vrai quand le programme tient le terminal en mode canonique (lecture par lignes) : le maître rend
  // les attributs de l'esclave.
  bool canonique() const;

 private:
  static Options _options_de(std::vector<std::string> argv) {
    Options o;
    o.argv = std::move(argv);
    return o;
  }
  pid_t _pid = -1;
  bool _groupe_a_part = false;
  int _maitre = -1;
  std::string _sortie;
  std::size_t _marque = 0;
  std::optional<int> _code;
};

}  // namespace velmora::test
