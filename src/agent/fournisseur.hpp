// Fournisseurs de modèle, tout le module : l'interface commune (fournisseur_interface), les schémas
// d'outils, le fournisseur local, le fournisseur cloud, l'appel au service, la session, le lecteur de
// flux, chacun dans son fichier (le contexte TLS est dans socle/tls).
#pragma once

#include "agent/fournisseur_cloud.hpp"
#include "agent/fournisseur_interface.hpp"
#include "agent/fournisseur_local.hpp"
#include "agent/fournisseur_schemas.hpp"
#include "agent/fournisseur_service.hpp"
#include "agent/fournisseur_session.hpp"
#include "agent/fournisseur_sse.hpp"
