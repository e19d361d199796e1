// Commandes d'installation : login, logout, status, update, version.
//
// Reconnues sur le premier argument de la ligne de commande, avant toute option ; elles écrivent du
// texte sans couleur sur la sortie standard, une ligne par message.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "livraison/telechargement.hpp"

namespace velmora::distribution {

// Le texte d'usage, écrit tel quel (il finit par sa propre fin de ligne).
inline constexpr std::string_view _AIDE =
    "Velmora\n"
    "\n"
    "  velmora                  session interactive\n"
    "  velmora login            connexion dans le navigateur\n"
    "  velmora logout           fermer la session\n"
    "  velmora status           compte et version\n"
    "  velmora update           mettre à jour l'exécutable\n"
    "  velmora --version        afficher la version\n"
    "\n"
    "  velmora [requête]        une seule demande\n"
    "  velmora -w DOSSIER       choisir le projet\n"
    "  velmora --model NOM      choisir le modèle\n"
    "  velmora --host URL       Ollama local\n"
    "  velmora --plain          sans couleurs\n"
    "  velmora --read-only      lecture seule (pas d'écriture ni run)\n"
    "  velmora --sandbox        forcer le sandbox\n"
    "  velmora --no-sandbox     désactiver le sandbox\n"
    "  velmora --sandbox-backend auto|docker|podman|bwrap|macos\n"
    "  velmora --sandbox-no-net couper le réseau dans le sandbox\n"
    "  velmora --yes / -y       run mode auto (sans confirmation)\n"
    "  velmora --run-mode smart mode ask|auto|smart (défaut: smart)\n";

// Traite une commande de distribution. Faux : laisser le REPL démarrer.
// Entrées : les arguments de la ligne de commande sans le nom du programme ; seul le premier compte
// (« -V », « version », « --version », « --help », « -h », « help », « login », « logout », « status »,
// « update », casse exacte).
// Sortie : absent quand ce n'est pas une sous-commande (l'appelant poursuit le démarrage, rien n'a été
// écrit) ; sinon le statut de fin du programme : 0, ou 1 après un échec déjà signalé par son message.
std::optional<int> essayer_commande(const std::vector<std::string>& args);

// --- Connexion, déconnexion, état du compte ------------------------------

// Le temps de la connexion : horloge monotone et pause entre deux interrogations (les tests les simulent).
struct Temps {
  std::function<std::chrono::steady_clock::time_point()> maintenant;
  std::function<void(std::chrono::seconds)> attendre;
};
Temps temps_reel();

// Connexion par autorisation d'appareil dans le navigateur. Sortie : 0 une fois la session enregistrée ;
// 1 après tout échec, son message écrit. Rien n'est enregistré avant l'approbation.
int connexion();
int _connexion(const Temps& temps);
// Révoque la session auprès du service quand un jeton est connu (échecs ignorés), puis l'oublie
// localement ; dit si un jeton reste en vigueur (environnement ou magasin de secrets).
void deconnecter();
// Version, adresse du service et état de la session vu par le service ; ne change rien.
void statut();

// Ouvre `url` dans le navigateur par défaut sans l'attendre ; un échec reste silencieux.
void ouvrir_navigateur(const std::string& url);

// --- Mise à jour ---------------------------------------------------------

struct OptionsMiseAJour {
  std::filesystem::path destination;  // l'exécutable à remplacer
  bool autonome = false;              // faux : seules les lignes d'aide sont écrites
  std::optional<std::string> systeme{};  // nom du système ; absent : celui de la plateforme
  std::optional<std::string> machine{};  // nom de la machine ; absent : celui de la plateforme
  livraison::Sources sources{};
};

// Remplace l'exécutable en cours par la dernière version publiée pour cette machine.
// Sortie : 0 (aide, déjà à jour, installée) ou 1 après un échec, son message écrit.
int mettre_a_jour();
int _mettre_a_jour(const OptionsMiseAJour& options);

}  // namespace velmora::distribution
