// Question posée dans le champ de saisie de la session plein écran (courriel, mot de passe) : le fil du
// tour attend, le fil de l'interface montre l'invite dans le champ et y reçoit la réponse. La réponse ne
// passe ni par le journal, ni par l'historique, ni par la file des lignes soumises.
#include <chrono>

#include "cli/console/ecran_plein.hpp"

namespace velmora::console {

namespace {

// Intervalle des vérifications du fil qui attend une réponse (fermeture, interruption).
constexpr auto TRANCHE_REPONSE = std::chrono::milliseconds(150);

}  // namespace

bool EcranPlein::_attendre_reponse(std::unique_lock<std::mutex>& v, const std::shared_ptr<bool>& fait) {
  while (!*fait) {
    _signal.wait_for(v, TRANCHE_REPONSE);
    if (!*fait && (_ferme.load() || _interrompu.load())) {
      v.unlock();
      return false;
    }
  }
  return true;
}

void EcranPlein::_reveiller(std::shared_ptr<bool>& attente) {
  if (auto f = std::move(attente)) *f = true;
  attente.reset();
  _signal.notify_all();
}

std::optional<std::string> EcranPlein::demander_saisie(const std::string& invite, bool masque) {
  if (!_running.load() || _ferme.load() || _interrompu.load()) return std::nullopt;
  auto fait = std::make_shared<bool>(false);
  {
    std::lock_guard v(_verrou);
    _saisie_done = fait;
    _saisie_reponse.reset();
    _question = Question{++_questions, invite, masque};
    _saisie_attente = true;
  }
  // Ce qui vient d'être écrit pour la question, au bas du journal, reste en vue pendant qu'elle attend.
  _vue.suivre = true;
  _invalider();
  std::unique_lock v(_verrou);
  if (!_attendre_reponse(v, fait)) {
    _abandonner_saisie();
    return std::nullopt;
  }
  std::optional<std::string> r;
  r.swap(_saisie_reponse);
  return r;
}

std::optional<EcranPlein::Question> EcranPlein::question() const {
  std::lock_guard v(_verrou);
  return _question;
}

void EcranPlein::_repondre_saisie(std::string texte) {
  {
    std::lock_guard v(_verrou);
    if (!_saisie_attente.load() || !_saisie_done) return;
    _saisie_reponse = std::move(texte);
    _question.reset();
    _saisie_attente = false;
    _reveiller(_saisie_done);
  }
  _invalider();
}

void EcranPlein::_abandonner_saisie() {
  {
    std::lock_guard v(_verrou);
    if (!_saisie_attente.load() && !_saisie_done) return;
    _saisie_reponse.reset();
    _question.reset();
    _saisie_attente = false;
    _reveiller(_saisie_done);
  }
  _invalider();
}

}  // namespace velmora::console
