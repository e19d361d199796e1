// Écrivains du journal, file de messages et son vidage, accueil, clics et fin des gestes de souris.
#include "cli/console/ecran_plein.hpp"

#include <unistd.h>

#include "cli/console/banniere.hpp"
#include "cli/console/couleurs.hpp"
#include "cli/console/rendu.hpp"
#include "socle/texte.hpp"
#include "terminal/file_taches.hpp"

namespace velmora::console {

// colors_enabled also looks at TERM and NO_COLOR, so a non-empty NO_COLOR makes this false even on
// a real terminal.
bool disponible() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1 && colors_enabled(); }

EcranPlein& EcranPlein::instance() {
  static EcranPlein& e = *new EcranPlein();  // laissé vivant exprès : un fil tardif peut encore l'appeler
  return e;
}

// --- File --------------------------------------------------------------------------------

void EcranPlein::_poster(Message m) {
  std::lock_guard v(_verrou);
  _queue.push_back(std::move(m));
}

void EcranPlein::_ecrire(Message m) {
  {
    // L'état lu et l'écriture faite sous le même verrou : `lancer` change l'état sous ce verrou, aucun
    // écrivain ne peut donc toucher au journal hors verrou une fois la session ouverte ou fermée.
    std::lock_guard v(_verrou);
    // Tested before _running: before launch and after closing _running is false in both cases, and
    // only _ferme tells them apart.
    if (_ferme.load()) return;
    if (!_running.load()) {
      // Avant le lancement : aucun fil de l'interface, le journal est écrit ici même.
      _appliquer(m);
      _journal.invalider_frags();
      return;
    }
    _queue.push_back(std::move(m));
  }
  // Called once the lock is released, because _invalider locks _verrou itself and std::mutex is
  // not recursive.
  _invalider();
}

void EcranPlein::_invalider() {
  std::shared_ptr<terminal::FileTaches> f;
  {
    std::lock_guard v(_verrou);
    // The shared_ptr copy keeps the task queue alive while it is used outside the lock, even if
    // lancer resets _file meanwhile.
    f = _file;
  }
  if (f && _running.load()) f->invalider();
}

void EcranPlein::_avant_rendu() {
  // Loops until the queue is empty, so messages posted while a batch is being applied still make
  // it into the same draw.
  for (;;) {
    std::deque<Message> lot;
    {
      std::lock_guard v(_verrou);
      if (_queue.empty()) return;
      // Swapping keeps the lock short: the batch is applied without it, and writers can go on
      // posting.
      lot.swap(_queue);
    }
    for (auto& m : lot) _appliquer(m);
  }
}

// Must not lock _verrou, since _ecrire calls it with that mutex held before launch. It moves
// content out of m, so a message can be applied only once.
void EcranPlein::_appliquer(Message& m) {
  using G = Message::Genre;
  switch (m.genre) {
    case G::CLEAR:
      _journal.vider();
      _vue.reinitialiser();
      _selection.effacer();
      break;
    case G::ACCUEIL:
      _poser_accueil(m.texte, m.texte2);
      break;
    case G::REPONSE:
      _journal.poser_reponse(std::move(m.lignes), m.blocs);
      break;
    case G::TEXTE:
      _journal.ajouter_texte(m.texte);
      break;
    case G::OUTIL_DEBUT:
      _journal.poser_outil_debut(m.texte, m.donnees);
      break;
    case G::OUTIL_FIN:
      _journal.poser_outil_fin(m.texte, m.donnees);
      break;
    case G::CLOUD:
      _cloud.store(m.drapeau);
      break;
    case G::STATUT:
      // An empty text clears the status line just as an absent one does.
      if (m.drapeau && !m.texte.empty())
        _statut_texte = std::move(m.texte);
      else
        _statut_texte.reset();
      break;
  }
}

// --- Écrivains ------------------------------------------------------------------------------

void EcranPlein::ecrire(const std::string& texte) { _ecrire({.genre = Message::Genre::TEXTE, .texte = texte}); }

// The reply is rendered on the calling thread, leaving the interface thread only the finished
// lines to place.
void EcranPlein::ajouter_reponse(const std::string& texte) {
  if (_ferme.load()) return;
  RenduReponse r = rendre_reponse(texte);
  std::vector<std::string> lignes;
  lignes.reserve(r.lignes.size() + 2);
  lignes.emplace_back();
  for (std::string_view l : r.lignes) lignes.emplace_back(l);
  lignes.emplace_back();
  std::vector<plein::BlocJournal> blocs;
  for (auto& b : r.blocs)
    blocs.push_back({static_cast<long>(b.premiere) + 1, static_cast<long>(b.derniere) + 1, std::move(b.source)});
  _ecrire({.genre = Message::Genre::REPONSE, .lignes = std::move(lignes), .blocs = std::move(blocs)});
}

void EcranPlein::outil_debut(const std::string& nom, const json::Valeur& args) {
  _ecrire({.genre = Message::Genre::OUTIL_DEBUT, .texte = nom, .donnees = args});
}

void EcranPlein::outil_fin(const std::string& nom, const json::Valeur& resultat) {
  _ecrire({.genre = Message::Genre::OUTIL_FIN, .texte = nom, .donnees = resultat});
}

void EcranPlein::reafficher(const std::string& model, const std::string& workspace, bool cloud) {
  _vue.suivre = true;
  _poster({.genre = Message::Genre::CLOUD, .drapeau = cloud});
  // CLEAR has to be queued before ACCUEIL, otherwise it would wipe the header just written.
  _poster({.genre = Message::Genre::CLEAR});
  _poster({.genre = Message::Genre::ACCUEIL, .texte = model, .texte2 = workspace});
  _invalider();
}

void EcranPlein::statut(const std::optional<std::string>& texte) {
  {
    std::lock_guard v(_verrou);
    // Unlike _ecrire, a status sent before launch is dropped, not applied directly.
    if (!_running.load() || _ferme.load()) return;
    // drapeau carries the difference between an absent status and a text, as both fields travel in
    // one Message.
    _queue.push_back({.genre = Message::Genre::STATUT, .texte = texte.value_or(""), .drapeau = texte.has_value()});
  }
  _invalider();
}

void EcranPlein::_poser_accueil(const std::string& model, const std::string& workspace) {
  Modes m;
  // Without a session the header shows the default values of Modes; run_mode is likewise left
  // alone when there is no policy.
  if (_session != nullptr) {
    m.read_only = _session->read_only;
    m.confirm_run = _session->confirm_run.load();
    m.sandbox = _session->sandbox;
    m.sandbox_backend = _session->sandbox_backend;
    if (_session->run_policy) m.run_mode = _session->run_policy->mode();
  }
  _journal.ajouter_lignes(lignes_accueil(model, workspace, m));
}

std::string EcranPlein::espace() const {
  std::lock_guard v(_verrou);
  return _espace;
}

// --- Souris ------------------------------------------------------------------------------------

bool EcranPlein::basculer_action(long frag_i) {
  const int r = _journal.basculer_action(frag_i);
  // A negative result means the fragment is not a trace, which lets terminer_selection try a code
  // block next; 1 means the detail is now open.
  if (r < 0) return false;
  _statut_texte = r == 1 ? "  · Détail ouvert — recliquer pour fermer" : "  · Détail fermé";
  _invalider();
  return true;
}

void EcranPlein::terminer_selection() {
  _selection.glisser = false;
  auto& s = _selection;
  // Equal start and end positions mean a click; anything else is treated as a drag.
  if (s.sel && s.sel == s.sel_fin) {
    // The fragment index is taken before effacer drops the selection it comes from.
    const long i = s.sel->first;
    s.effacer();
    if (basculer_action(i)) return;
    const std::string source = _journal.code_du_fragment(i);
    if (!source.empty()) {
      plein::_vers_presse_papier(source, _fd_sortie.load());
      _statut_texte = "  · code copié";
    }
    return;
  }
  const std::string t = s.texte_selection(_journal.frags());
  // A drag over nothing but whitespace copies nothing and removes the selection, whereas a copied
  // selection stays in place.
  if (texte::trim(t).empty()) {
    s.effacer();
    return;
  }
  plein::_vers_presse_papier(t, _fd_sortie.load());
}

}  // namespace velmora::console
