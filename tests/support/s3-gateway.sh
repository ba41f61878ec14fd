#!/usr/bin/env bash
# A real S3 for the archive's tests: one Ceph monitor, one in-memory OSD and
# the RADOS Gateway, all on 127.0.0.1 under DIR, with a user made by
# radosgw-admin. Nothing here listens on any other address.
#
#   s3-gateway.sh start DIR           brings it up; DIR/env says where
#   s3-gateway.sh stop DIR            stops every daemon it started, by PID
#   s3-gateway.sh rgw-start DIR NAME [PORT]  a further gateway of its own (a
#                                     test may stop it); prints its port
#   s3-gateway.sh rgw-stop DIR NAME
#
# S3_GATEWAY_STORE=bluestore keeps the objects in a sparse file beside the
# OSD's folder instead of the OSD's memory (for a benchmark's gigabytes).
#
# Without Debian's ceph-mon, ceph-osd and radosgw, start writes DIR/missing
# and succeeds, so the tests that need the gateway say so and skip.
set -euo pipefail

cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || {
  echo "usage: $0 start|stop|rgw-start|rgw-stop DIR [NAME]" >&2
  exit 2
}

free_port() {
  /usr/bin/python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# The daemon recorded in DIR/NAME.pid, if it is still that daemon.
stop_daemon() {
  local name=$1 comm=$2 pidfile="$dir/$1.pid" pid i
  [ -f "$pidfile" ] || return 0
  pid=$(cat "$pidfile")
  if [ -r "/proc/$pid/comm" ] && [ "$(cat "/proc/$pid/comm")" = "$comm" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    for i in $(seq 100); do
      [ -r "/proc/$pid/comm" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$comm" ] || break
      grep -q '^State:.*Z' "/proc/$pid/status" 2>/dev/null && break
      sleep 0.05
    done
    if [ -r "/proc/$pid/comm" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$comm" ] &&
      ! grep -q '^State:.*Z' "/proc/$pid/status" 2>/dev/null; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  rm -f "$pidfile"
}

wait_for() {
  local what=$1 tries=$2
  shift 2
  for _ in $(seq "$tries"); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.05
  done
  echo "s3-gateway: $what did not come up; logs in $dir/log" >&2
  return 1
}

rgw_start() {
  local name=$1 port=$2
  mkdir -p "$dir/rgw-$name"
  setsid radosgw -c "$dir/ceph.conf" -n "client.rgw.$name" -f \
    --rgw_frontends="beast endpoint=127.0.0.1:$port" --rgw_data="$dir/rgw-$name" \
    --rgw_enable_lc_threads=false --rgw_run_sync_thread=false \
    </dev/null >"$dir/log/rgw-$name.out" 2>&1 9>&- &
  echo $! >"$dir/rgw-$name.pid"
  wait_for "radosgw $name" 400 curl -sf "http://127.0.0.1:$port/"
}

case "$cmd" in
start)
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  "$0" stop "$dir" || true
  rm -rf "$dir"/{mon,osd,osd-block,log,run,rgw-*,env,missing,*.keyring,monmap}
  for tool in ceph-mon ceph-osd radosgw radosgw-admin monmaptool ceph-authtool ceph; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "ceph-mon, ceph-osd and radosgw are not installed" >"$dir/missing"
      echo "s3-gateway: $tool missing: the archive's gateway tests will skip" >&2
      exit 0
    fi
  done
  mkdir -p "$dir"/{mon,osd,log,run}
  monport=$(free_port)
  rgwport=$(free_port)
  lo=$(free_port)
  fsid=$(cat /proc/sys/kernel/random/uuid)
  cat >"$dir/ceph.conf" <<EOF
[global]
fsid = $fsid
mon_host = [v2:127.0.0.1:$monport]
public_addr = 127.0.0.1
cluster_addr = 127.0.0.1
ms_bind_ipv6 = false
ms_bind_msgr1 = false
ms_bind_port_min = $((lo))
ms_bind_port_max = $((lo + 40))
auth_cluster_required = none
auth_service_required = none
auth_client_required = none
osd_pool_default_size = 1
osd_pool_default_min_size = 1
mon_allow_pool_size_one = true
osd_crush_chooseleaf_type = 0
osd_pool_default_pg_num = 8
osd_pool_default_pgp_num = 8
osd_pool_default_pg_autoscale_mode = off
mon_max_pg_per_osd = 1000
paxos_propose_interval = 0.05
paxos_min_wait = 0.01
mon_data_avail_warn = 2
mon_data_avail_crit = 1
run_dir = $dir/run
admin_socket = $dir/run/\$name.asok
log_file = $dir/log/\$name.log
crash_dir = $dir/log
[client]
ms_mon_client_mode = crc
[mon]
mon_data = $dir/mon/\$name
[osd]
osd_data = $dir/osd/\$name
EOF
  if [ "${S3_GATEWAY_STORE:-memstore}" = bluestore ]; then
    cat >>"$dir/ceph.conf" <<EOF
osd_objectstore = bluestore
bluestore_block_path = $dir/osd-block
bluestore_block_create = true
bluestore_block_size = 21474836480
bluestore_fsck_on_mkfs = false
EOF
  else
    cat >>"$dir/ceph.conf" <<EOF
osd_objectstore = memstore
memstore_device_bytes = 2147483648
EOF
  fi
  conf=(-c "$dir/ceph.conf")
  monmaptool --create --fsid "$fsid" --addv a "[v2:127.0.0.1:$monport]" "$dir/monmap" >/dev/null
  ceph-authtool --create-keyring "$dir/mon.keyring" --gen-key -n mon. --cap mon 'allow *' >/dev/null
  ceph-mon "${conf[@]}" --mkfs -i a --monmap "$dir/monmap" --keyring "$dir/mon.keyring" >/dev/null 2>&1
  setsid ceph-mon "${conf[@]}" -i a -f </dev/null >"$dir/log/mon.out" 2>&1 9>&- &
  echo $! >"$dir/mon.pid"
  wait_for "ceph-mon" 400 ceph "${conf[@]}" --connect-timeout 2 mon stat
  uuid=$(cat /proc/sys/kernel/random/uuid)
  ceph "${conf[@]}" osd new "$uuid" >/dev/null
  mkdir -p "$dir/osd/osd.0"
  ceph-osd "${conf[@]}" -i 0 --mkfs --osd-uuid "$uuid" >/dev/null 2>&1
  setsid ceph-osd "${conf[@]}" -i 0 -f </dev/null >"$dir/log/osd.out" 2>&1 9>&- &
  echo $! >"$dir/osd.pid"
  osd_active() { ceph "${conf[@]}" --admin-daemon "$dir/run/osd.0.asok" status | grep -q '"state": "active"'; }
  wait_for "ceph-osd" 600 osd_active
  rgw_start a "$rgwport"
  access=TESTKEY$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n' | tr a-f A-F)
  secret=$(od -An -N20 -tx1 /dev/urandom | tr -d ' \n')
  radosgw-admin "${conf[@]}" user create --uid=tarvel-test --display-name="tarvel tests" \
    --access-key="$access" --secret-key="$secret" >/dev/null 2>&1
  # A second user, whose key may not write to the first one's buckets.
  other=TESTKEY$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n' | tr a-f A-F)
  other_secret=$(od -An -N20 -tx1 /dev/urandom | tr -d ' \n')
  radosgw-admin "${conf[@]}" user create --uid=tarvel-other --display-name="another station" \
    --access-key="$other" --secret-key="$other_secret" >/dev/null 2>&1
  cat >"$dir/env" <<EOF
endpoint=http://127.0.0.1:$rgwport
access_key=$access
secret_key=$secret
other_access_key=$other
other_secret_key=$other_secret
EOF
  ;;
stop)
  [ -d "$dir" ] || exit 0
  for f in "$dir"/rgw-*.pid; do
    [ -e "$f" ] || continue
    n=$(basename "$f" .pid)
    stop_daemon "$n" radosgw
  done
  stop_daemon osd ceph-osd
  stop_daemon mon ceph-mon
  ;;
rgw-start)
  name=${3:?name}
  port=${4:-$(free_port)}
  rgw_start "$name" "$port"
  echo "$port"
  ;;
rgw-stop)
  name=${3:?name}
  stop_daemon "rgw-$name" radosgw
  ;;
*)
  echo "usage: $0 start|stop|rgw-start|rgw-stop DIR [NAME]" >&2
  exit 2
  ;;
esac
