#!/usr/bin/env bash
# Runs the README's test command as a new user's machine would: in a fresh
# Debian 12 system made by debootstrap, as root, with no LANG and Debian's
# own /etc/hosts (where localhost is ::1 as well), on a clone of this
# checkout's HEAD. Needs root, debootstrap and network access for apt and npm.
#   fresh-debian.sh FOLDER [test.sh arguments...]
# FOLDER receives the system (made once, reused after, with what apt
# installed and the ccache it filled); the clone is made anew each run.
# The exit status is the test command's.
set -euo pipefail

if (($# < 1)); then
  echo "usage: $0 FOLDER [test.sh arguments...]" >&2
  exit 2
fi
if ((EUID != 0)); then
  echo "$0: run as root (debootstrap and chroot need it)" >&2
  exit 2
fi
root=$(realpath -m "$1")
shift
checkout=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)

if [[ ! -x $root/usr/bin/apt-get ]]; then
  debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian
fi

# Debian's hosts file as a new installation writes it.
cat >"$root/etc/hosts" <<'EOF'
127.0.0.1	localhost
::1		localhost ip6-localhost ip6-loopback
ff02::1		ip6-allnodes
ff02::2		ip6-allrouters
EOF
cp /etc/resolv.conf "$root/etc/resolv.conf"

mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" || true; done
}
trap unmount_all EXIT
# The system's root a mount point of its own, as a booted system's is, so
# that the tests that mount what they need in a mount namespace of their
# own can make its mounts private; and private itself, so that nothing
# mounted in the system reaches the machine's own mounts.
mount --bind "$root" "$root"
mounted+=("$root")
mount --make-private "$root"
for fs in proc sys dev dev/pts; do
  mkdir -p "$root/$fs"
  case $fs in
    proc) mount -t proc proc "$root/proc" ;;
    sys) mount -t sysfs sys "$root/sys" ;;
    dev) mount --bind /dev "$root/dev" ;;
    dev/pts) mount --bind /dev/pts "$root/dev/pts" ;;
  esac
  mounted+=("$root/$fs")
done

# git is not in a minimal system yet, so the clone is made from outside.
rm -rf "$root/root/quorvelantrix-mcp"
git clone -q --no-hardlinks "$checkout" "$root/root/quorvelantrix-mcp"

# What a login shell of a new system has: no locale, the standard PATH.
chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  /bin/bash -c 'cd /root/quorvelantrix-mcp && scripts/test.sh "$@"' fresh-debian "$@"
