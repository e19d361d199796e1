// Un petit tmpfs monté dans un espace de noms de montage privé, dans un enfant (le montage disparaît
// avec lui), et de quoi le remplir : pour essayer un disque plein sans toucher au vrai.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "filesystem/sans_privileges.hpp"
#include "socle/fichiers.hpp"

namespace velmora::test {

// Code rendu par `dans_tmpfs` quand le système refuse le montage.
inline constexpr int SANS_MONTAGE = 77;

// Dans un enfant : monte sur `point` un tmpfs de 1 Mo ouvert à tous, puis rend le code de `f`
// (SANS_MONTAGE quand le système refuse le montage).
inline int dans_tmpfs(const std::filesystem::path& point, const std::function<int()>& f) {
  return dans_un_enfant(f, [&] {
    const bool monte =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("velmora-essai", point.c_str(), "tmpfs", 0, "size=1m,mode=0777") == 0;
    return monte ? 0 : SANS_MONTAGE;
  });
}

// Remplit le système de fichiers jusqu'au dernier bloc par le fichier `bouche` ; vrai quand il est plein.
inline bool remplir(const std::filesystem::path& bouche) {
  fichiers::Fd fd(::open(bouche.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  const std::string bloc(4096, 'z');
  for (;;) {
    if (fd.fd < 0) return false;
    if (::write(fd.fd, bloc.data(), bloc.size()) < 0) return errno == ENOSPC;
  }
}

}  // namespace velmora::test
