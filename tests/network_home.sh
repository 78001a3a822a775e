#!/usr/bin/env bash
# Two machines on one network home, made on this host from Debian's
# packages: a server and machines A and B, each a network, mount, UTS and
# PID namespace of its own, joined by a bridge in the server's; A and B each
# mount the home with their own client. Then, on the home:
#   - writers on both machines (2+2, then 4+4): every acknowledged write
#     and every enrolment is in the profile in the end, checked from B;
#   - a writer on A sets a value every 20 ms while a reader on B reads it:
#     no read finds nothing, and none finds an older value more than 50 ms
#     after A's set returned;
#   - writers on A killed 100 times, the profile checked from B at once
#     after each kill: nothing acknowledged is missing.
# On a file system whose locks stay on one machine (sshfs) writes are
# refused instead, the tool says why, and `zdrel check` says so too.
#
#   network_home.sh glusterfs|sshfs CONCURRENT_PROFILE_USER ZDREL
#
# On GlusterFS, options an administrator may set come from the environment,
# none by default: ZDREL_GLUSTER_MOUNT_OPTIONS, the client's mount options as
# mount -o takes them (attribute-timeout=600,entry-timeout=600), and
# ZDREL_GLUSTER_VOLUME_OPTIONS, the volume's as KEY=VALUE words, set before
# the volume starts (performance.md-cache-timeout=600 group=metadata-cache;
# a group is one of glusterd's own lists).
#
# Needs root, FUSE and the file system's packages (scripts/packages.sh
# installs them as root); skips with a plain message otherwise. Traffic goes
# only between the namespaces it makes. Every namespace is held by one
# process, its PID 1, and killing that ends everything that runs in it, its
# servers and clients included, and with it its mounts: the exit trap does
# that however the test ends.
set -euo pipefail

kind=$1
user=$2
tool=$3
skip=77
seconds=${ZDREL_NETWORK_SECONDS:-10}
kills=${ZDREL_NETWORK_KILLS:-100}
mount_options=${ZDREL_GLUSTER_MOUNT_OPTIONS:-}
volume_options=${ZDREL_GLUSTER_VOLUME_OPTIONS:-}

say() { echo "network_home $kind: $*"; }
if [ "$(id -u)" -ne 0 ]; then say "skipped: needs root (namespaces and mounts)"; exit $skip; fi
if [ ! -c /dev/fuse ]; then say "skipped: no FUSE (/dev/fuse)"; exit $skip; fi
case $kind in
  glusterfs) needed=(glusterd gluster glusterfs mount.glusterfs) ;;
  sshfs) needed=(sshd sshfs ssh-keygen) ;;
  *) echo "usage: network_home.sh glusterfs|sshfs CONCURRENT_PROFILE_USER ZDREL" >&2; exit 2 ;;
esac
for program in "${needed[@]}" unshare nsenter ip; do
  if ! PATH=$PATH:/usr/sbin:/sbin command -v "$program" >/dev/null; then
    say "skipped: $program is not installed (scripts/packages.sh lists the packages)"
    exit $skip
  fi
done
export PATH=$PATH:/usr/sbin:/sbin

work=$(mktemp -d "${TMPDIR:-/tmp}/zdrel-home.XXXXXX")
chmod 755 "$work"
machines=()
links=()
finish() {
  local pid link
  for pid in "${machines[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${machines[@]}"; do
    for _ in $(seq 100); do [ -e "/proc/$pid" ] || break; sleep 0.05; done
  done
  # A veth pair goes with its namespace; one left in ours is removed.
  for link in "${links[@]}"; do ip link del "$link" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT

# A machine: a process that is PID 1 of new namespaces and waits, at most
# 15 minutes. Its host PID is printed.
start_machine() {
  local name=$1 holder child=""
  unshare --net --mount --uts --pid --fork --mount-proc --propagation private \
    bash -c "hostname $name; exec sleep 900" </dev/null >/dev/null 2>&1 &
  holder=$!
  for _ in $(seq 100); do
    child=$(tr -d ' \n' <"/proc/$holder/task/$holder/children" 2>/dev/null || true)
    [ -n "$child" ] && break
    sleep 0.02
  done
  [ -n "$child" ] || { echo "machine $name did not start" >&2; return 1; }
  echo "$child"
}
on() {
  local pid=$1
  shift
  nsenter -t "$pid" -n -m -u -p -- "$@"
}

server=$(start_machine server); machines+=("$server")
machine_a=$(start_machine a); machines+=("$machine_a")
machine_b=$(start_machine b); machines+=("$machine_b")
# Addresses exist only inside these namespaces.
net=10.36.$((RANDOM % 200 + 20))
on "$server" ip link set lo up
on "$server" ip link add br0 type bridge
on "$server" ip addr add "$net.1/24" dev br0
on "$server" ip link set br0 up
number=2
for machine in "$machine_a" "$machine_b"; do
  link=z36-$machine
  links+=("$link" "$link-s")
  ip link add "$link" type veth peer name "$link-s"
  ip link set "$link" netns "$machine"
  ip link set "$link-s" netns "$server"
  on "$server" ip link set "$link-s" master br0 up
  on "$machine" ip link set lo up
  on "$machine" ip addr add "$net.$number/24" dev "$link"
  on "$machine" ip link set "$link" up
  number=$((number + 1))
done

home=$work/home
mkdir -p "$home"

start_glusterfs() {
  # glusterd's state, logs and sockets stay in the server's mount namespace.
  mkdir -p "$work/brick"
  on "$server" mount -t tmpfs tmpfs /var/lib/glusterd
  on "$server" mount -t tmpfs tmpfs /var/log/glusterfs
  on "$server" mount -t tmpfs tmpfs /run
  on "$server" mount -t tmpfs tmpfs "$work/brick"
  # The option groups glusterd ships (metadata-cache, nl-cache, samba...),
  # which the tmpfs above hides.
  if [ -d /var/lib/glusterd/groups ]; then
    cp -r /var/lib/glusterd/groups "$work/groups"
    on "$server" cp -r "$work/groups" /var/lib/glusterd/groups
  fi
  on "$server" glusterd
  local up=0
  for _ in $(seq 100); do
    if on "$server" gluster --mode=script pool list >/dev/null 2>&1; then up=1; break; fi
    sleep 0.2
  done
  [ "$up" -eq 1 ] || { say "glusterd did not start"; return 1; }
  on "$server" gluster --mode=script volume create home "$net.1:$work/brick/home" force >/dev/null
  local option
  for option in $volume_options; do
    [[ $option == ?*=?* ]] || { say "a volume option is not KEY=VALUE: $option"; return 1; }
    on "$server" gluster --mode=script volume set home "${option%%=*}" "${option#*=}" >/dev/null ||
      { say "the volume refused $option"; return 1; }
  done
  on "$server" gluster --mode=script volume start home >/dev/null
  if [ -n "$volume_options" ]; then
    on "$server" gluster --mode=script volume info home |
      awk '/^Options Reconfigured:/ { on = 1; next } on && NF { print }' | sort | paste -sd ' ' |
      sed "s|^|network_home $kind: the volume sets |"
  fi
  local machine
  for machine in "$machine_a" "$machine_b"; do
    on "$machine" mount -t glusterfs ${mount_options:+-o "$mount_options"} "$net.1:/home" "$home"
  done
}

start_sshfs() {
  mkdir -p "$work/served" "$work/ssh"
  ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/host" >/dev/null
  ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/client" >/dev/null
  cp "$work/ssh/client.pub" "$work/ssh/authorized_keys"
  cat >"$work/ssh/sshd_config" <<EOF
ListenAddress $net.1:2222
HostKey $work/ssh/host
AuthorizedKeysFile $work/ssh/authorized_keys
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
PidFile none
Subsystem sftp internal-sftp
EOF
  mkdir -p /run/sshd
  on "$server" /usr/sbin/sshd -f "$work/ssh/sshd_config"
  local machine mounted
  for machine in "$machine_a" "$machine_b"; do
    mounted=0
    for _ in $(seq 50); do
      if on "$machine" sshfs -o "IdentityFile=$work/ssh/client,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null" \
           -o "port=2222,LogLevel=ERROR" "root@$net.1:$work/served" "$home" 2>/dev/null; then
        mounted=1
        break
      fi
      sleep 0.1
    done
    [ "$mounted" -eq 1 ] || { say "sshfs did not mount"; return 1; }
  done
}

started=$(date +%s.%N)
"start_$kind"
say "home up in $(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s"
on "$machine_a" grep " $home " /proc/self/mounts | sed "s|^|network_home $kind: A mounts |"
if [ -n "$mount_options" ]; then
  on "$machine_a" pgrep -a -x glusterfs | sed "s|^[0-9]* |network_home $kind: A's client runs |"
fi

status=0
fail() { say "FAIL: $*"; status=1; }
value() { awk -v name="$1" '$1 == name { print $2 }' "$2"; }
# A figure a program did not print (it ended early) counts 0; the program's
# failure is reported on its own.
figure() { local found; found=$(value "$@"); echo "${found:-0}"; }
# Each machine runs the test programs with the home's profile.
run() {
  local machine=$1
  shift
  on "$machine" env ZDREL_PROFILE_DIR="$home/profile" "$@"
}
mkdir -p "$work/out"

if [ "$kind" = sshfs ]; then
  # Locks stay on each machine: a write is refused, with the reason.
  mkdir -p "$work/served/profile"
  printf '[Products]\nLedger=1\n[Ledger]\nIncome=plain\n' >"$work/served/profile/zandurel.ini"
  before=$(sha256sum <"$work/served/profile/zandurel.ini")
  if run "$machine_a" "$tool" set Ledger Income 2 >"$work/out/set" 2>&1; then fail "a set on sshfs was made"; fi
  grep -q "locks do not reach" "$work/out/set" || fail "the tool did not say why: $(cat "$work/out/set")"
  [ "$(sha256sum <"$work/served/profile/zandurel.ini")" = "$before" ] || fail "the refused set changed the profile"
  run "$machine_b" "$tool" check >"$work/out/check" 2>&1 || true
  grep -q "keeps locks on each machine" "$work/out/check" || fail "check did not report it: $(cat "$work/out/check")"
  say "refused with: $(head -1 "$work/out/set")"
  [ "$status" -eq 0 ] && say "passed"
  exit $status
fi

run "$machine_a" "$user" anchor
for pairs in 2 4; do
  pids=()
  for index in $(seq "$pairs"); do
    run "$machine_a" "$user" write "A${pairs}_$index" "$seconds" >"$work/out/A${pairs}_$index" &
    pids+=($!)
    run "$machine_b" "$user" write "B${pairs}_$index" "$seconds" >"$work/out/B${pairs}_$index" &
    pids+=($!)
  done
  run "$machine_b" "$user" read "$seconds" >"$work/out/read$pairs" &
  pids+=($!)
  for pid in "${pids[@]}"; do wait "$pid" || fail "a program of the $pairs+$pairs run failed"; done
  acknowledged=0 refused=0 lost=0 enrolments_refused=0
  for index in $(seq "$pairs"); do
    for side in A B; do
      name=$side${pairs}_$index
      count=$(figure acknowledged "$work/out/$name")
      acknowledged=$((acknowledged + count))
      refused=$((refused + $(figure refused "$work/out/$name")))
      enrolments_refused=$((enrolments_refused + $(figure enrolment-refused "$work/out/$name")))
      run "$machine_b" "$user" verify "$name" "$count" >"$work/out/verify-$name"
      lost=$((lost + $(figure lost "$work/out/verify-$name")))
      [ "$(value anchor-missing "$work/out/verify-$name")" = 0 ] || fail "the anchor is missing"
      # An enrolment lost would lose every value of the product.
      [ "$count" -gt 0 ] || fail "$name acknowledged nothing"
    done
  done
  nothing=$(value found-nothing "$work/out/read$pairs")
  say "$pairs+$pairs writers, $seconds s: $acknowledged acknowledged, $lost lost, $refused refused, $enrolments_refused enrolments refused; B's reads that found nothing: $nothing of $(value reads "$work/out/read$pairs")"
  [ "$lost" -eq 0 ] || fail "$lost acknowledged writes lost"
  if [ "$lost" -gt 0 ]; then
    # Lost, or only not yet seen on B: looked for again once the client's
    # caches have run out.
    sleep 3
    still=0
    for index in $(seq "$pairs"); do
      for side in A B; do
        name=$side${pairs}_$index
        run "$machine_b" "$user" verify "$name" "$(figure acknowledged "$work/out/$name")" >"$work/out/verify-later"
        still=$((still + $(figure lost "$work/out/verify-later")))
      done
    done
    say "of those lost, $still still missing 3 s later"
  fi
  [ "$refused" -eq 0 ] || fail "$refused sets refused"
  [ "$enrolments_refused" -eq 0 ] || fail "$enrolments_refused enrolments refused"
  [ "$nothing" -eq 0 ] || fail "reads found nothing"
done

# A writer on A, a reader on B.
run "$machine_a" "$user" publish "$seconds" 20 "$work/board" >"$work/out/publish" &
publisher=$!
run "$machine_b" "$user" watch "$seconds" "$work/board" >"$work/out/watch"
wait "$publisher"
say "A sets every 20 ms ($(value published "$work/out/publish") sets, $(value refused "$work/out/publish") refused); B's reads: $(value reads "$work/out/watch"), found nothing $(value found-nothing "$work/out/watch"), older than A's last set $(value stale "$work/out/watch") (the latest $(value latest-stale-ms "$work/out/watch") ms after the set returned), more than 50 ms after it $(value stale-after-50ms "$work/out/watch")"
[ "$(value found-nothing "$work/out/watch")" = 0 ] || fail "B's gets found nothing"
[ "$(value stale-after-50ms "$work/out/watch")" = 0 ] || fail "B read old values more than 50 ms after the set"
[ "$(value refused "$work/out/publish")" = 0 ] || fail "A's sets were refused"

# Writers on A killed, each round's acknowledged writes checked from B at
# once after the kill, and all of them at the end. The kill is sent inside
# A, to the writer itself (nsenter forks it).
checked_total=0 missing_total=0
for round in $(seq "$kills"); do
  : >"$work/out/killed"
  (run "$machine_a" bash -c 'echo $$ >"$1"; shift; exec "$@"' _ "$work/out/writer-pid" \
    "$user" write-until-killed Killed "$((round * 100000))" >"$work/out/killed" || true) 2>/dev/null &
  writer=$!
  for _ in $(seq 300); do grep -q acknowledged-key "$work/out/killed" 2>/dev/null && break; sleep 0.01; done
  sleep "0.0$((RANDOM % 9 + 1))"
  on "$machine_a" kill -KILL "$(cat "$work/out/writer-pid")" 2>/dev/null || true
  wait "$writer" 2>/dev/null || true
  grep acknowledged-key "$work/out/killed" | awk '{ print $2 }' >"$work/out/round" || true
  cat "$work/out/round" >>"$work/out/acknowledged-killed"
  run "$machine_b" "$user" verify-keys Killed "$work/out/round" >"$work/out/verify-round"
  checked_total=$((checked_total + $(figure checked "$work/out/verify-round")))
  missing=$(figure lost "$work/out/verify-round")
  [ "$missing" -eq 0 ] && [ "$(value anchor-missing "$work/out/verify-round")" = 0 ] ||
    { fail "after kill $round: $missing acknowledged writes missing, or the anchor"; break; }
done
run "$machine_b" "$user" verify-keys Killed "$work/out/acknowledged-killed" >"$work/out/verify-killed"
missing_total=$(figure lost "$work/out/verify-killed")
[ "$missing_total" -eq 0 ] || fail "$missing_total acknowledged writes of the killed writers missing at the end"
say "writers on A killed $kills times: $checked_total acknowledged writes checked from B at once, $missing_total missing at the end"
if [ "$missing_total" -gt 0 ]; then
  # Lost, or only not yet seen on B: looked for again once the client's
  # caches (a second by default) have run out.
  sleep 3
  run "$machine_b" "$user" verify-keys Killed "$work/out/acknowledged-killed" >"$work/out/verify-later"
  say "of those missing, $(figure lost "$work/out/verify-later") still missing 3 s later"
fi

# What a call costs on the home, alone on it (for docs/performance.md).
on "$machine_a" env ZDREL_PROFILE_DIR="$home/cost" "$user" cost 100 >"$work/out/cost"
say "alone on the home, microseconds a call: set $(value set-us "$work/out/cost"), get $(value get-us "$work/out/cost"), newest $(value newest-us "$work/out/cost")"

[ "$status" -eq 0 ] && say "passed"
exit $status
