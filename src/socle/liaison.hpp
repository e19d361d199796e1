// Liaison tardive des bibliothèques du système qui coûtent cher à charger (libcurl et ses dizaines de
// dépendances, OpenSSL, SQLite) : le programme n'en dépend pas au lancement ; chaque fonction employée a
// dans socle/ un relais du même nom qui ouvre la bibliothèque au premier appel (dlopen) et lui passe
// l'appel. `velmora --version`, l'aide, les commandes « / » et les lignes de shell ne les chargent donc
// jamais. Une fonction nouvelle d'une de ces bibliothèques demande son relais (sinon l'édition de liens
// échoue, faute de la bibliothèque).
#pragma once

#include <stdexcept>

namespace velmora::liaison {

// Bibliothèque du système introuvable ou incomplète.
class BibliothequeIndisponible : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// L'adresse de `symbole` dans la première bibliothèque de `noms` (liste de noms de fichiers terminée par
// nullptr) qui s'ouvre ; la bibliothèque reste ouverte jusqu'à la fin du processus. Sûr entre fils.
// Exceptions : BibliothequeIndisponible, qui nomme la bibliothèque ou le symbole manquant.
void* symbole(const char* const* noms, const char* symbole);

// Le symbole converti au type de la fonction relayée.
template <class F>
F fonction(const char* const* noms, const char* nom) {
  return reinterpret_cast<F>(symbole(noms, nom));
}

}  // namespace velmora::liaison
