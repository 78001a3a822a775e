#!/usr/bin/env bash
# Two machines on one NFS home, the way network homes are served: three
# small guests under qemu's software emulation, each booting Debian's own
# kernel with a tiny initramfs made here (busybox, the kernel's NFS modules,
# the NFS server's and client's programs, our library and the test program
# with the C libraries they need), no disk image. The server exports a tmpfs
# with the kernel's NFS server; machines A and B mount it with the kernel's
# client, NFSv4.2 and NFSv3 (with its lock manager) side by side. The guests
# sit on a bridge inside a network namespace made here, so that no packet
# leaves it. On each version:
#   - writers on both machines (2+2, then 4+4): every acknowledged write and
#     every enrolment is in the profile in the end, checked from B, and no
#     set is refused while they take turns;
#   - a writer on A sets a value every 20 ms while a reader on B reads it:
#     no read finds nothing, none finds an older value more than 50 ms after
#     B saw that A's set had returned (a board in memory both guests map);
#   - writers on A killed 100 times, checked from B at once after each kill.
#
#   network_home_nfs.sh CONCURRENT_PROFILE_USER ZDREL
#
# Needs root and qemu-system-x86; the Debian packages the guests are made of
# are fetched once with apt-get download into ZDREL_NFS_CACHE
# (/var/cache/zdrel-nfs) and unpacked there, never installed. Skips with a
# plain message where it cannot run. The host talks to the guests through a
# directory each guest mounts from qemu (9p): a job is a script dropped
# there, its output and status come back beside it. The exit trap stops the
# guests and the namespace however the test ends.
set -euo pipefail

user=$1
tool=$2
skip=77
seconds=${ZDREL_NETWORK_SECONDS:-10}
kills=${ZDREL_NETWORK_KILLS:-100}
versions=${ZDREL_NFS_VERSIONS:-4.2 3}
cache=${ZDREL_NFS_CACHE:-/var/cache/zdrel-nfs}
# Mount options an administrator may add, after a comma (for example
# ,lookupcache=none or ,actimeo=0); none by default.
options=${ZDREL_NFS_OPTIONS:-}
# The phases to run, and how long the reader on B watches A's sets: a
# look into one phase runs it alone and longer.
phases=" ${ZDREL_NFS_PHASES:-writers watch kills cost} "
watch_seconds=${ZDREL_NFS_WATCH_SECONDS:-$seconds}
# A directory on this host: set, the watcher on B and the publisher on A
# run under strace -f -tt, and their traces and output are kept there.
traces=${ZDREL_NFS_TRACES:-}
# Host CPUs to hold all three guests to (taskset's list, such as 3 or
# 3,4): guests that wait for each other's CPU stand in for a busy host.
pinned=()
[ -z "${ZDREL_NFS_CPUS:-}" ] || pinned=(taskset -c "$ZDREL_NFS_CPUS")
export PATH=$PATH:/usr/sbin:/sbin

say() { echo "network_home nfs: $*"; }
if [ "$(id -u)" -ne 0 ]; then say "skipped: needs root (a network namespace, taps, the guests' shared memory)"; exit $skip; fi
for program in qemu-system-x86_64 unshare nsenter ip ldd gzip apt-get dpkg-deb; do
  command -v "$program" >/dev/null || { say "skipped: $program is not installed (scripts/packages.sh lists the packages)"; exit $skip; }
done
[ -c /dev/net/tun ] || { say "skipped: no /dev/net/tun for the guests' network"; exit $skip; }

# The guests' packages, unpacked once into the cache.
packages=(linux-image-amd64 busybox-static nfs-kernel-server nfs-common rpcbind libtirpc3 libnfsidmap1 libkeyutils1)
root=$cache/root
if [ ! -e "$root/.complete" ]; then
  mkdir -p "$cache"
  kernel_package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
  missing=()
  for package in "$kernel_package" "${packages[@]:1}"; do
    ls "$cache/${package}"_*.deb >/dev/null 2>&1 || missing+=("$package")
  done
  if [ -z "$kernel_package" ] ||
     { [ "${#missing[@]}" -gt 0 ] && ! (cd "$cache" && apt-get download -q "${missing[@]}" >/dev/null 2>&1); }; then
    say "skipped: the guests' Debian packages could not be fetched with apt-get download into $cache"
    exit $skip
  fi
  rm -rf "$root"
  mkdir -p "$root"
  for deb in "$cache/$kernel_package"_*.deb "$cache"/busybox-static_*.deb "$cache"/nfs-kernel-server_*.deb \
             "$cache"/nfs-common_*.deb "$cache"/rpcbind_*.deb "$cache"/libtirpc3_*.deb "$cache"/libnfsidmap1_*.deb \
             "$cache"/libkeyutils1_*.deb; do
    dpkg-deb -x "$deb" "$root"
  done
  touch "$root/.complete"
fi
kernel=$(ls "$root"/boot/vmlinuz-* | head -1)
release=${kernel##*/vmlinuz-}
busybox=$root/bin/busybox

work=$(mktemp -d "${TMPDIR:-/tmp}/zdrel-nfs.XXXXXX")
chmod 755 "$work"
board=/dev/shm/zdrel-nfs-board.${work##*.}
guests=()
holder=""
finish() {
  local pid
  for pid in "${guests[@]}" $(cat "$work"/pid-* 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
  [ -n "$holder" ] && kill -KILL "$holder" 2>/dev/null || true
  for pid in "${guests[@]}" $(cat "$work"/pid-* 2>/dev/null) $holder; do
    for _ in $(seq 100); do [ -e "/proc/$pid" ] || break; sleep 0.05; done
  done
  rm -rf "$work" "$board"
}
trap finish EXIT

# The initramfs: busybox, the programs with their libraries, the modules
# the guests load (with their dependencies, from the kernel's own list),
# and an init that brings up the network and the job directory.
image=$work/image
mkdir -p "$image"/{bin,sbin,usr/sbin,lib64,etc,proc,sys,dev,run,tmp,share,export,var/lib/nfs/sm,var/lib/nfs/sm.bak,var/lib/nfs/v4recovery,zdrel}
cp "$busybox" "$image/bin/busybox"
for applet in $("$busybox" --list); do [ -e "$image/bin/$applet" ] || ln -s busybox "$image/bin/$applet"; done
copy_with_libraries() {
  local file=$1 target=$2 library
  cp "$file" "$image/$target"
  LD_LIBRARY_PATH=$root/lib/x86_64-linux-gnu:$root/usr/lib/x86_64-linux-gnu:$(dirname "$(readlink -f "$file")") \
    ldd "$file" | awk '/=> \// { print $3 }' | while read -r library; do
      [ -e "$image/lib/x86_64-linux-gnu/${library##*/}" ] || cp -L "$library" "$image/lib/x86_64-linux-gnu/"
    done
}
mkdir -p "$image/lib/x86_64-linux-gnu"
cp -L /lib64/ld-linux-x86-64.so.2 "$image/lib64/"
ln -s ../run "$image/var/run"
for program in sbin/rpcbind sbin/rpc.statd sbin/mount.nfs usr/sbin/rpc.nfsd usr/sbin/rpc.mountd usr/sbin/exportfs; do
  copy_with_libraries "$root/$program" "$program"
done
ln -sf mount.nfs "$image/sbin/mount.nfs4"
copy_with_libraries "$user" zdrel/user
copy_with_libraries "$tool" zdrel/zdrel
if [ -n "$traces" ]; then
  command -v strace >/dev/null || { say "FAIL: ZDREL_NFS_TRACES needs strace on this host"; exit 1; }
  copy_with_libraries "$(command -v strace)" zdrel/strace
  mkdir -p "$traces"
fi
printf 'root:x:0:0:root:/:/bin/sh\nstatd:x:101:65534::/var/lib/nfs:/bin/false\n_rpc:x:102:65534::/run/rpcbind:/bin/false\n' >"$image/etc/passwd"
printf 'root:x:0:\nnogroup:x:65534:\n' >"$image/etc/group"
printf 'passwd: files\ngroup: files\nhosts: files\n' >"$image/etc/nsswitch.conf"
printf '127.0.0.1 localhost\n::1 localhost\n' >"$image/etc/hosts"
printf 'rpcbind 100000\nnfs 100003\nmount 100005\nnlockmgr 100021\nstatus 100024\n' >"$image/etc/rpc"
cp "$root/etc/netconfig" "$image/etc/netconfig" 2>/dev/null || cp /etc/netconfig "$image/etc/netconfig"
cp /etc/services "$image/etc/services"
modules=$root/lib/modules/$release
if [ ! -s "$modules/modules.dep" ]; then "$busybox" depmod -b "$root" "$release"; fi
needed_modules=""
for module in virtio_pci virtio_net 9pnet_virtio 9p nfsd nfsv3 nfsv4 lockd; do
  needed_modules="$needed_modules $(awk -v m="/$module.ko:" 'index($0, m) { sub(":", ""); print }' "$modules/modules.dep")"
done
for module in $needed_modules; do
  mkdir -p "$image/lib/modules/$release/$(dirname "$module")"
  cp "$modules/$module" "$image/lib/modules/$release/$module"
done
cp "$modules/modules.dep" "$image/lib/modules/$release/"
cat >"$image/init" <<'EOF'
#!/bin/sh
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
for word in $(cat /proc/cmdline); do
  case $word in zdrel.name=*) name=${word#*=} ;; zdrel.address=*) address=${word#*=} ;; esac
done
hostname "$name"
echo "$address $name" >>/etc/hosts
for module in virtio_pci virtio_net 9pnet_virtio 9p lockd nfsv3 nfsv4 nfsd; do modprobe "$module"; done
ip link set lo up
ip addr add "$address/24" dev eth0
ip link set eth0 up
mount -t 9p -o trans=virtio,version=9p2000.L,cache=none share /share
mkdir -p /share/"$name"
cd /share/"$name"
echo up >state
# The agent: each job.N.sh dropped here runs at once, beside the others.
while [ ! -e stop ]; do
  for job in job.*.sh; do
    [ -e "$job" ] || continue
    number=${job%.sh}
    mv "$job" "$number.run"
    (sh "$number.run" >"$number.out" 2>&1; echo $? >"$number.rc.new"; mv "$number.rc.new" "$number.rc") &
  done
  usleep 20000
done
poweroff -f
EOF
chmod 755 "$image/init"
(cd "$image" && find . | "$busybox" cpio -o -H newc 2>/dev/null | gzip -1) >"$work/initrd"
say "initramfs $(($(stat -c %s "$work/initrd") / 1024 / 1024)) MiB, kernel $release"

# The network: a namespace held by one process, a bridge and a tap a guest.
unshare --net bash -c 'exec sleep 900' </dev/null >/dev/null 2>&1 &
holder=$!
disown $!
sleep 0.1
inside() { nsenter -t "$holder" -n -- "$@"; }
inside ip link set lo up
inside ip link add br0 type bridge
inside ip link set br0 up
net=10.37.$((RANDOM % 200 + 20))
share=$work/share
mkdir -p "$share"
truncate -s 1M "$board"
start_guest() {
  local name=$1 number=$2 extra=()
  inside ip tuntap add "tap$number" mode tap
  inside ip link set "tap$number" master br0 up
  [ "$name" = server ] || extra=(-object "memory-backend-file,id=board,share=on,mem-path=$board,size=1M"
                                 -device ivshmem-plain,memdev=board)
  # Started straight from here, not through a function (which would run in
  # a subshell of its own), so that $! is qemu itself: nsenter execs it.
  nsenter -t "$holder" -n -- ${pinned[@]+"${pinned[@]}"} qemu-system-x86_64 -accel tcg -pidfile "$work/pid-$name" -cpu max -m 512 -smp 2 -display none -monitor none -no-reboot \
    -serial "file:$work/console-$name" -kernel "$kernel" -initrd "$work/initrd" \
    -append "console=ttyS0 quiet panic=-1 zdrel.name=$name zdrel.address=$net.$number" \
    -netdev "tap,id=net,ifname=tap$number,script=no,downscript=no" \
    -device "virtio-net-pci,netdev=net,mac=52:54:00:37:00:0$number" \
    -virtfs "local,path=$share,mount_tag=share,security_model=none,id=share" "${extra[@]}" \
    </dev/null >/dev/null 2>"$work/qemu-$name" &
  guests+=($!)
  disown $!
}
started=$(date +%s.%N)
start_guest server 1
start_guest a 2
start_guest b 3
for name in server a b; do
  for _ in $(seq 1800); do [ -e "$share/$name/state" ] && break; sleep 0.1; done
  [ -e "$share/$name/state" ] || { say "FAIL: guest $name did not come up: $(tail -n 5 "$work/console-$name" "$work/qemu-$name")"; exit 1; }
done
say "three guests up in $(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s"

# on GUEST SECONDS SCRIPT: run SCRIPT in GUEST, wait for it at most SECONDS,
# print its output and return its status.
on() {
  local name=$1 limit=$2 script=$3 job
  job=$BASHPID.$RANDOM$RANDOM
  printf '%sexport PATH=/zdrel:/bin:/sbin:/usr/sbin LD_LIBRARY_PATH=/lib/x86_64-linux-gnu\n%s\n' "${ZDREL_NFS_TRACE:+set -x; }" "$script" \
    >"$share/$name/new.$job"
  mv "$share/$name/new.$job" "$share/$name/job.$job.sh"
  local waited=0
  while [ ! -e "$share/$name/job.$job.rc" ]; do
    sleep 0.02
    waited=$((waited + 1))
    [ "$waited" -lt $((limit * 50)) ] ||
      { echo "job timed out after $limit s in $name: $script"; ls "$share/$name"; tail -20 "$work/console-$name"; return 124; }
  done
  cat "$share/$name/job.$job.out"
  return "$(cat "$share/$name/job.$job.rc")"
}

# The server: a tmpfs exported to both machines. A server just started
# refuses locks for its grace period (90 s by default), in which clients
# that held locks before a restart take them back; there are none here, so
# it is made the shortest the server takes, and the first write waits it out.
on server 60 "
mount -t tmpfs tmpfs /export && mkdir -p /export/v4.2 /export/v3 && chmod 1777 /export/v4.2 /export/v3 &&
mount -t nfsd nfsd /proc/fs/nfsd &&
echo 10 >/proc/fs/nfsd/nfsv4gracetime && echo 10 >/proc/fs/nfsd/nfsv4leasetime &&
echo 10 >/proc/sys/fs/nfs/nlm_grace_period &&
rpcbind -w && rpc.statd --no-notify &&
echo '/export $net.0/24(rw,no_root_squash,no_subtree_check,insecure,fsid=1)' >/etc/exports &&
exportfs -ra && rpc.mountd && rpc.nfsd 8 && echo served" >"$work/server-up" ||
  { say "FAIL: the NFS server did not start: $(cat "$work/server-up")"; exit 1; }
for name in a b; do
  on "$name" 60 "
rpcbind -w && rpc.statd --no-notify && mkdir -p /home4.2 /home3 &&
mount -t nfs -o vers=4.2$options $net.1:/export/v4.2 /home4.2 &&
mount -t nfs -o vers=3$options $net.1:/export/v3 /home3 && grep ' nfs' /proc/mounts" >"$work/mount-$name" ||
    { say "FAIL: $name did not mount the home: $(cat "$work/mount-$name")"; exit 1; }
done
say "both machines mounted in $(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s"
sed "s|^|network_home nfs: A mounts |" "$work/mount-a"

status=0
fail() { say "FAIL: $*"; status=1; }
has_phase() { [[ $phases == *" $1 "* ]]; }
value() { awk -v name="$1" '$1 == name { print $2 }' "$2"; }
board_device='$(for d in /sys/bus/pci/devices/*; do [ "$(cat $d/device)" = 0x1110 ] && echo $d/resource2; done)'
out=$work/out
mkdir -p "$out"

for version in $versions; do
  run="ZDREL_PROFILE_DIR=/home$version/profile"
  v="NFSv$version:"
  limit=$((seconds * 6 + 120))
  watch_limit=$((watch_seconds * 6 + 120))
  on a 120 "$run user anchor" >"$out/anchor" 2>&1 || fail "$v the anchor was not stored: $(cat "$out/anchor")"
  for pairs in $(has_phase writers && echo 2 4); do
    pids=()
    for index in $(seq "$pairs"); do
      on a "$limit" "$run user write A${pairs}_$index $seconds" >"$out/A${pairs}_$index" &
      pids+=($!)
      on b "$limit" "$run user write B${pairs}_$index $seconds" >"$out/B${pairs}_$index" &
      pids+=($!)
    done
    on b "$limit" "$run user read $seconds" >"$out/read$pairs" &
    pids+=($!)
    for pid in "${pids[@]}"; do wait "$pid" || fail "$v a program of the $pairs+$pairs run failed"; done
    [ "$status" -eq 0 ] || { tail -n 3 "$out"/[AB]"$pairs"_* "$out/read$pairs"; break; }
    acknowledged=0 refused=0 lost=0
    for index in $(seq "$pairs"); do
      for side in A B; do
        name=$side${pairs}_$index
        count=$(value acknowledged "$out/$name")
        acknowledged=$((acknowledged + ${count:-0}))
        refused=$((refused + $(value refused "$out/$name" | grep . || echo 0)))
        on b 120 "$run user verify $name ${count:-0}" >"$out/verify-$name"
        lost=$((lost + $(value lost "$out/verify-$name")))
        [ "$(value anchor-missing "$out/verify-$name")" = 0 ] || fail "$v the anchor is missing"
        [ "${count:-0}" -gt 0 ] || fail "$v $name acknowledged nothing"
      done
    done
    nothing=$(value found-nothing "$out/read$pairs")
    say "$v $pairs+$pairs writers, $seconds s: $acknowledged acknowledged, $lost lost, $refused refused; B's reads that found nothing: $nothing of $(value reads "$out/read$pairs")"
    [ "$lost" -eq 0 ] || fail "$v $lost acknowledged writes lost"
    [ "$refused" -eq 0 ] || fail "$v $refused sets refused"
    [ "$nothing" = 0 ] || fail "$v reads found nothing"
  done

  # A writer on A, a reader on B, a board in memory both map.
  if has_phase watch; then
    on a 10 "b=$board_device; dd if=/dev/zero of=\$b bs=8 count=1 conv=notrunc 2>/dev/null" || true
    traced() { [ -z "$traces" ] || echo "strace -f -tt -o /tmp/trace-$1"; }
    on a "$watch_limit" "$run $(traced publish) user publish $watch_seconds 20 $board_device" >"$out/publish" &
    publisher=$!
    on b "$watch_limit" "$run $(traced watch) user watch $watch_seconds $board_device own-clock" >"$out/watch" ||
      fail "$v the watcher failed"
    wait "$publisher" || fail "$v the publisher failed"
    if [ -n "$traces" ]; then
      on a 120 "cp /tmp/trace-publish /share/a/" >/dev/null && mv "$share/a/trace-publish" "$traces/publish-v$version"
      on b 120 "cp /tmp/trace-watch /share/b/" >/dev/null && mv "$share/b/trace-watch" "$traces/watch-v$version"
      cp "$out/watch" "$traces/watch-v$version.out"
      cp "$out/publish" "$traces/publish-v$version.out"
    fi
    say "$v A sets every 20 ms ($(value published "$out/publish") sets, $(value refused "$out/publish") refused); B's reads: $(value reads "$out/watch"), found nothing $(value found-nothing "$out/watch"), older than A's last set $(value stale "$out/watch") (the latest $(value latest-stale-ms "$out/watch") ms after B saw the set return), more than 50 ms after it $(value stale-after-50ms "$out/watch")"
    [ "$(value found-nothing "$out/watch")" = 0 ] || fail "$v B's gets found nothing"
    [ "$(value stale-after-50ms "$out/watch")" = 0 ] || fail "$v B read old values more than 50 ms after the set"
    [ "$(value refused "$out/publish")" = 0 ] || fail "$v A's sets were refused"
    grep '^miss' "$out/watch" | sed "s|^|network_home nfs: $v B's |" || true
  fi

  # Writers on A killed, each round checked from B at once.
  if has_phase kills; then
    checked_total=0
    : >"$out/acknowledged-killed"
    for round in $(seq "$kills"); do
      on a 60 "
$run user write-until-killed Killed $((round * 100000)) >/tmp/killed & writer=\$!
for i in \$(seq 300); do grep -q acknowledged-key /tmp/killed && break; usleep 10000; done
usleep $((RANDOM % 90000 + 10000)); kill -KILL \$writer; wait \$writer 2>/dev/null
grep acknowledged-key /tmp/killed | awk '{ print \$2 }' >/share/a/round" >/dev/null 2>&1 || true
      cp "$share/a/round" "$out/round"
      cat "$out/round" >>"$out/acknowledged-killed"
      on b 60 "$run user verify-keys Killed /share/a/round" >"$out/verify-round"
      checked_total=$((checked_total + $(value checked "$out/verify-round")))
      missing=$(value lost "$out/verify-round")
      [ "${missing:-1}" -eq 0 ] && [ "$(value anchor-missing "$out/verify-round")" = 0 ] ||
        { fail "$v after kill $round: ${missing:-?} acknowledged writes missing, or the anchor"; break; }
    done
    cp "$out/acknowledged-killed" "$share/a/all-killed"
    on b 120 "$run user verify-keys Killed /share/a/all-killed" >"$out/verify-killed"
    missing_total=$(value lost "$out/verify-killed")
    [ "${missing_total:-1}" -eq 0 ] || fail "$v ${missing_total:-?} acknowledged writes of the killed writers missing at the end"
    say "$v writers on A killed $kills times: $checked_total acknowledged writes checked from B at once, $missing_total missing at the end"
  fi

  has_phase cost || continue
  on a 120 "ZDREL_PROFILE_DIR=/home$version/cost user cost 100" >"$out/cost"
  say "$v alone on the home, microseconds a call: set $(value set-us "$out/cost"), get $(value get-us "$out/cost"), newest $(value newest-us "$out/cost")"
done

[ "$status" -eq 0 ] && say "passed"
exit $status
