// Téléchargement vérifié des binaires. Aucun fichier n'est exécuté avant son empreinte.
//
// La mise à jour de l'exécutable autonome, en modules : le manifeste des versions publiées (cibles,
// limites, règles des adresses, empreintes, ordre des versions), les téléchargements et le choix de la
// version, l'extraction de l'exécutable d'une archive, son installation, et l'outillage de publication.
#pragma once

#include "livraison/archive.hpp"
#include "livraison/empaquetage.hpp"
#include "livraison/erreur.hpp"
#include "livraison/installation.hpp"
#include "livraison/manifeste.hpp"
#include "livraison/telechargement.hpp"
