// Point d'entrée de la ligne de commande `velmora` : sous-commandes d'installation, options, réglages de
// sûreté et politique run, espace de travail, gestionnaire MCP, agent et session, puis la requête unique
// ou la session interactive. Le gestionnaire MCP est arrêté sur toutes les sorties une fois créé.
#pragma once

#include <string>
#include <vector>

namespace velmora::cli {

// Entrées : les arguments après le chemin du programme (ceux du Finder déjà retirés).
// Sortie : le statut de sortie du processus (0 ; 1 pour une requête unique en échec, un réglage entier
// invalide ou une sous-commande en échec ; 2 pour une erreur d'option ; 130 pour une requête unique
// interrompue).
// Exceptions : les échecs imprévus (espace introuvable, échec de construction de l'agent…) passent à
// l'appelant après l'arrêt du gestionnaire MCP.
// Toutes les sorties passent par la séquence de sortie (`lancement_sortie`) : une requête encore en
// cours est annulée, ses commandes sont tuées avec leur groupe, son fil est attendu (3 s au plus), le
// gestionnaire MCP est arrêté, puis seulement l'agent et la session sont détruits ; si ce fil vit encore,
// le processus s'arrête sans rien détruire.
int main(const std::vector<std::string>& args);

}  // namespace velmora::cli
