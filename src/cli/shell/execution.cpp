#include "cli/shell/execution.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include <unistd.h>

#include "agent/agent.hpp"
#include "cli/console/banniere.hpp"
#include "cli/console/couleurs.hpp"
#include "cli/console/ecran.hpp"
#include "cli/shell/detection.hpp"
#include "filesystem/operations/commande.hpp"
#include "securite.hpp"
#include "socle/erreurs_systeme.hpp"
#include "socle/fichiers.hpp"
#include "socle/mots_shell.hpp"
#include "socle/texte.hpp"

namespace velmora::shell {

namespace fs = std::filesystem;

namespace {

// Verbes permis en lecture seule, et seuls traités dans le programme.
bool verbe_interne(std::string_view v) {
  return v == "cd" || v == "pwd" || v == "clear" || v == "help" || v == "history";
}

bool porte_echappement(std::string_view t) { return t.find('\x1b') != std::string_view::npos; }

const char* const REFUS_NUL = "commande refusée : la ligne contient un caractère nul";

// Vecteur d'arguments d'une préparation : la ligne pour /bin/sh, ou le vecteur du moteur.
std::vector<std::string> argv_de(const operations::Preparation& prep) {
  if (prep.shell) return {"/bin/sh", "-c", prep.args.empty() ? std::string() : prep.args.front()};
  return prep.args;
}

bool contient_nul(const std::vector<std::string>& argv) {
  for (const auto& a : argv) {
    if (a.find('\0') != std::string::npos) return true;
  }
  return false;
}

// Les fichiers d'une préparation retirés à la fin de l'exécution, quelle qu'en soit l'issue.
struct Nettoyage {
  const operations::Preparation& p;
  ~Nettoyage() { _nettoyer_prep(p); }
};

// Contrôles rendus visibles, sauf les séquences de style « ESC [ … m » que le journal sait lire.
std::string assainir_sauf_sgr(std::string_view t) {
  std::string r;
  r.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) {
    const std::size_t esc = t.find('\x1b', i);
    const std::size_t fin_morceau = esc == std::string_view::npos ? t.size() : esc;
    r += texte::assainir(t.substr(i, fin_morceau - i));
    if (esc == std::string_view::npos) break;
    const std::size_t apres = console::fin_sgr(t, esc);
    if (apres > esc) {
      r.append(t.substr(esc, apres - esc));
      i = apres;
    } else {
      r += "^[";
      i = esc + 1;
    }
  }
  return r;
}

// UTF-8 décodé avec remplacement, CR LF et CR seuls changés en LF.
std::string normaliser(std::string_view octets) {
  std::string t = texte::reparer(octets);
  std::string r;
  r.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\r') {
      r += '\n';
      if (i + 1 < t.size() && t[i + 1] == '\n') ++i;
    } else {
      r += t[i];
    }
  }
  return r;
}

// La commande capturée telle que l'écran la voit : l'interruption lève le drapeau d'annulation, et
// l'exécuteur tue alors tout le groupe pendant que le processus de tête n'est pas encore recueilli
// (le numéro du groupe ne peut donc pas avoir été réattribué).
class CommandeCapturee final : public console::ProcessusTour {
 public:
  pid_t pid() const override { return _pid.load(); }
  bool termine() const override { return _termine.load(); }
  void tuer() override { _annulation.store(true); }

  std::atomic<pid_t> _pid{-1};
  std::atomic<bool> _termine{false};
  std::atomic<bool> _annulation{false};
};

}  // namespace

void _emettre(std::string_view text) { console::afficher(text, false); }

void _print_output(std::string_view text, bool plain) {
  if (!plain && !porte_echappement(text)) {
    _emettre(console::paint(text, console::C::INK));
  } else {
    _emettre(text);
  }
}

void _print_error(std::string_view text, bool plain) {
  const std::string t =
      (!plain && !porte_echappement(text)) ? console::paint(text, console::C::RED) : std::string(text);
  console::afficher(t, true);
}

void _show_help(bool plain) {
  _emettre(plain ? std::string(AIDE_SHELL) : console::paint(AIDE_SHELL, console::C::ACCENT));
}

void _clear_screen(Agent& agent, bool plain) {
  console::OptionsRedessin o;
  o.plain = plain;
  o.cloud = agent._cloud.load();
  o.modes.read_only = agent.read_only;
  o.modes.sandbox = agent.sandbox != std::optional<bool>(false);
  console::clear_and_redraw(agent.model, agent.workspace, o);
}

void _change_directory(const std::vector<std::string>& args, Agent& agent, bool plain) {
  const std::string cible = args.empty() ? std::string("~") : args.front();
  try {
    if (cible.find('\0') != std::string::npos) {
      _print_error("cd: pas un répertoire: " + texte::assainir(cible), plain);
      return;
    }
    const std::string developpe = fichiers::expanser_tilde(cible);
    const fs::path dossier = fichiers::resoudre(developpe, agent.workspace);
    std::error_code ec;
    if (!fs::is_directory(dossier, ec)) {
      _print_error("cd: pas un répertoire: " + texte::assainir(cible), plain);
      return;
    }
    if (::chdir(dossier.c_str()) != 0) {
      _print_error("cd: " + erreurs_systeme::cause(errno), plain);
      return;
    }
    agent.set_workspace(dossier.string());
    if (plain) {
      _emettre(agent.workspace);
    } else {
      _emettre(console::paint("  workspace → " + agent.workspace, console::C::DIM));
    }
  } catch (const fichiers::ErreurDossierPersonnel& e) {
    _print_error(std::string("cd: ") + e.what(), plain);
  } catch (const std::system_error& e) {
    _print_error("cd: " + erreurs_systeme::message(e), plain);
  }
}

processus::Environnement _environnement_enfant(const operations::Preparation& prep) {
  // bubblewrap vide l'environnement de la commande : LC_ALL ne l'atteindrait pas, et ne serait qu'une
  // variable de plus dans le bac à sable, où seul l'environnement réduit du plan doit se lire.
  if (prep.env && prep.meta == "bwrap") return *prep.env;
  processus::Environnement env = prep.env ? *prep.env : processus::environnement_courant();
  auto it = env.find("LC_ALL");
  if (!prep.env || it == env.end() || it->second.empty()) env["LC_ALL"] = "C.UTF-8";
  return env;
}

std::string _ligne_fin(int code, bool plain) {
  if (code == 0) return {};
  const std::string t = code < 0 ? std::string("interrompu") : "code " + std::to_string(code);
  return plain ? t : console::paint("  · " + t, console::C::DIM);
}

std::string _texte_capture(const processus::Capture& c) {
  std::string t = normaliser(c.tete);
  if (c.tronquee()) {
    t += "\n… (" + std::to_string(c.total - c.tete.size() - c.queue.size()) + " octets omis) …\n";
  }
  t += normaliser(c.queue);
  return assainir_sauf_sgr(t);
}

void _nettoyer_prep(const operations::Preparation& prep) { operations::_nettoyer(prep); }

namespace {

// Vecteur d'arguments, dossier et environnement de l'enfant d'une préparation, posés dans les options
// `o` du lancement. Faux (erreur montrée) quand un argument contient un caractère nul.
template <class Options>
bool preparer_options(const operations::Preparation& prep, Options& o, bool plain) {
  o.argv = argv_de(prep);
  if (contient_nul(o.argv)) {
    _print_error(REFUS_NUL, plain);
    return false;
  }
  if (prep.cwd) o.cwd = prep.cwd->string();
  o.env = _environnement_enfant(prep);
  return true;
}

}  // namespace

bool _exec_capture(const operations::Preparation& prep, bool plain) {
  Nettoyage nettoyage{prep};
  processus::Options po;
  if (!preparer_options(prep, po, plain)) return true;
  po.nouvelle_session = true;
  auto proc = std::make_shared<CommandeCapturee>();
  po.annulation = &proc->_annulation;
  std::unique_ptr<console::ProcessusEnregistre> enregistrement;
  po.au_lancement = [&](pid_t pid) {
    proc->_pid.store(pid);
    enregistrement = std::make_unique<console::ProcessusEnregistre>(console::ecran(), proc);
  };
  processus::Resultat r = processus::executer(po);
  proc->_termine.store(true);
  enregistrement.reset();
  if (!r.lance) {
    _print_error(r.erreur, plain);
    return true;
  }

  const std::string sortie = _texte_capture(r.sortie);
  if (sortie.find_first_not_of('\n') != std::string::npos) {
    _print_output(sortie.substr(0, sortie.find_last_not_of('\n') + 1), plain);
  }
  const std::string erreurs = _texte_capture(r.erreurs);
  if (!texte::est_blanc_seul(erreurs)) {
    _print_error(erreurs.substr(0, erreurs.find_last_not_of('\n') + 1), plain);
  }
  const std::string fin = _ligne_fin(r.annule ? -9 : r.code, plain);
  if (!fin.empty()) _print_output(fin, true);
  return true;
}

// `assainie` : la sortie standard est un texte à montrer (celui d'un fichier pour `cat`), remis au
// terminal par l'assainissement ; sinon la commande écrit directement sur le terminal, comme sous un shell.
bool _exec_subprocess(std::string_view line, Agent& agent, bool plain, bool assainie = false) {
  operations::Preparation prep;
  try {
    operations::OptionsExecution o;
    o.sandbox = agent.sandbox;
    o.sandbox_network = agent.sandbox_network;
    o.sandbox_backend = agent.sandbox_backend;
    prep = operations::preparer_execution(line, agent.workspace, o);
  } catch (const operations::ErreurArgument& e) {
    _print_error(e.what(), plain);
    return true;
  } catch (const std::system_error& e) {
    _print_error(erreurs_systeme::message(e), plain);
    return true;
  }
  if (console::ecran().actif()) return _exec_capture(prep, plain);

  Nettoyage nettoyage{prep};
  processus::OptionsTerminal ot;
  if (!preparer_options(prep, ot, plain)) return true;
  // La sortie déjà écrite par le programme passe avant celle de la commande.
  std::fflush(stdout);
  std::fflush(stderr);
  texte::AssainisseurFlux assainisseur;
  if (assainie) {
    ot.sur_sortie = [&assainisseur](std::string_view morceau) {
      const std::string t = assainisseur.ajouter(morceau);
      std::fwrite(t.data(), 1, t.size(), stdout);
      std::fflush(stdout);
    };
  }
  // bubblewrap met la commande dans sa propre session (aucune injection de saisie possible) : les
  // touches du terminal lui sont relayées par le programme, qui garde le premier plan.
  ot.relais_signaux = prep.meta == "bwrap";
  // La fin du programme tue la commande avec les autres.
  operations::InscriptionCommande inscription;
  ot.au_lancement = [&inscription](pid_t groupe) { inscription.inscrire(groupe); };
  processus::Resultat r = processus::executer_au_terminal(ot);
  if (assainie) {
    const std::string reste = assainisseur.finir();
    std::fwrite(reste.data(), 1, reste.size(), stdout);
    std::fflush(stdout);
  }
  if (!r.lance) _print_error(r.erreur, plain);
  return true;
}

bool run(std::string_view line, Agent& agent, bool plain) {
  const std::string ligne = expand_aliases(texte::trim(line));
  if (ligne.empty()) return true;
  if (ligne.find('\0') != std::string::npos) {
    _print_error(REFUS_NUL, plain);
    return true;
  }
  std::vector<std::string> mots;
  try {
    mots = mots_shell::decouper(ligne);
  } catch (const mots_shell::ErreurDecoupe& e) {
    _print_error(e.what(), plain);
    return true;
  }
  if (mots.empty()) return true;
  const std::string& verbe = mots.front();
  if (agent.read_only && !verbe_interne(verbe)) {
    _print_error(ERREUR_SHELL_LECTURE_SEULE, plain);
    return true;
  }
  if (verbe == "clear") {
    _clear_screen(agent, plain);
  } else if (verbe == "cd") {
    if (mots.size() > 1) {
      _change_directory(std::vector<std::string>(mots.begin() + 1, mots.end()), agent, plain);
    } else {
      _change_directory({"~"}, agent, plain);
    }
  } else if (verbe == "pwd") {
    _print_output(agent.workspace, plain);
  } else if (verbe == "help") {
    _show_help(plain);
  } else if (verbe == "history") {
    _print_output(TEXTE_HISTORY, plain);
  } else {
    return _exec_subprocess(ligne, agent, plain, verbe == "cat");
  }
  return true;
}

}  // namespace velmora::shell
