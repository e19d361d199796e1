#include "agent/annulation.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(Annulation, ParRequete) {
  Annulation a;
  EXPECT_FALSE(a.is_set());
  a.set();  // entre deux requêtes : l'événement est posé…
  EXPECT_TRUE(a.is_set());
  a.ouvrir();  // … et la requête suivante ne le voit pas
  EXPECT_FALSE(a.is_set());
  a.set();
  EXPECT_TRUE(a.is_set());
  // Une requête réservée puis annulée avant d'avoir commencé reste annulée une fois ouverte.
  a.reserver();
  a.set();
  a.ouvrir();
  EXPECT_TRUE(a.is_set());
  // Une annulation d'avant la réservation ne la vise pas.
  a.set();
  a.reserver();
  a.reserver();  // une seule réservation à la fois
  a.ouvrir();
  EXPECT_FALSE(a.is_set());
  a.ouvrir();
  EXPECT_FALSE(a.is_set());
}

TEST(Annulation, ReservationPendantUneRequeteEnCours) {
  Annulation a;
  a.ouvrir();
  a.reserver();  // la requête suivante attend la fin de celle-ci
  EXPECT_FALSE(a.is_set());
  a.set();  // vise la requête réservée, et donc aussi celle qui tourne
  EXPECT_TRUE(a.is_set());
  a.ouvrir();
  EXPECT_TRUE(a.is_set());
}

}  // namespace
}  // namespace velmora
