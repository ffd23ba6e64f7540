# Shell functions for a private desktop session without a real display: an Xvfb server, openbox, a
# session D-Bus daemon and, when asked, a PulseAudio daemon with a null sink. Source this file;
# everything started is recorded by process id and stopped by session_stop (call it from a trap).
# Nothing already running on the machine is touched.

session_pids=()
session_dir=""

session_log() { printf '[%s] %s\n' "${session_name:-session}" "$*" >&2; }

# session_begin: a private 0700 scratch folder, also the XDG runtime folder of the session.
session_begin() {
  session_dir=$(mktemp -d /tmp/quillmere-session.XXXXXX) || return 1
  chmod 700 "$session_dir"
  export XDG_RUNTIME_DIR="$session_dir"
}

# session_wait SECONDS COMMAND...: polls COMMAND every 50 ms until it succeeds.
session_wait() {
  local limit=$(( $1 * 20 )); shift
  local i
  for (( i = 0; i < limit; i++ )); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}

# session_x SERVER ARGS...: starts an X server on a display number it picks itself (-displayfd)
# and exports DISPLAY.
session_x() {
  local fifo="$session_dir/displayfd"
  mkfifo "$fifo" || return 1
  "$@" -displayfd 3 3>"$fifo" >"$session_dir/x-server.log" 2>&1 &
  session_pids+=($!)
  local number=""
  read -r -t 15 number <"$fifo"
  if [ -z "$number" ]; then
    session_log "$1 did not start; see $session_dir/x-server.log"
    return 1
  fi
  export DISPLAY=":$number"
  session_wait 15 xdpyinfo || { session_log "$1 $DISPLAY does not answer"; return 1; }
}

# session_xvfb WIDTH HEIGHT [DPI]: Xvfb; sets Xft.dpi when given.
session_xvfb() {
  # -noreset: otherwise the server wipes root properties (Xft.dpi) whenever its last client leaves.
  session_x Xvfb -screen 0 "${1}x${2}x24" +extension RANDR -nolisten tcp -noreset || return 1
  if [ -n "${3:-}" ]; then
    printf 'Xft.dpi: %s\n' "$3" >"$session_dir/Xresources"
    xrdb -nocpp -merge "$session_dir/Xresources" || return 1
  fi
}

# session_tigervnc WIDTH HEIGHT: TigerVNC's X server, where RandR monitors really come and go
# (xrandr --setmonitor); no VNC port is opened.
session_tigervnc() {
  session_x Xtigervnc -geometry "${1}x${2}" -depth 24 -SecurityTypes None -rfbport -1 \
    -nolisten tcp -noreset
}

session_wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }

session_openbox() {
  openbox --sm-disable >"$session_dir/openbox.log" 2>&1 &
  session_pids+=($!)
  session_wait 15 session_wm_ready || { session_log "openbox did not start"; return 1; }
}

# session_bus: a private session bus; exports DBUS_SESSION_BUS_ADDRESS.
session_bus() {
  local fifo="$session_dir/busaddress"
  mkfifo "$fifo" || return 1
  dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$fifo" \
    >"$session_dir/dbus.log" 2>&1 &
  session_pids+=($!)
  local address=""
  read -r -t 15 address <"$fifo"
  [ -n "$address" ] || { session_log "dbus-daemon did not start"; return 1; }
  export DBUS_SESSION_BUS_ADDRESS="$address"
}

# session_system_bus: a second private daemon standing in for the system bus; exports
# DBUS_SYSTEM_BUS_ADDRESS (the program watches logind there).
session_system_bus() {
  local fifo="$session_dir/systemaddress"
  mkfifo "$fifo" || return 1
  # The session configuration is the permissive one; only the address matters to the program.
  dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$fifo" \
    >"$session_dir/system-dbus.log" 2>&1 &
  session_pids+=($!)
  local address=""
  read -r -t 15 address <"$fifo"
  [ -n "$address" ] || { session_log "system bus stand-in did not start"; return 1; }
  export DBUS_SYSTEM_BUS_ADDRESS="$address"
}

# session_pulse: a private PulseAudio daemon with one null sink as the default; exports PULSE_SERVER
# and sets session_pulse_pid. Called again after the daemon died, it starts a new one on the same
# socket.
session_pulse() {
  local d="$session_dir/pulse" socket="$session_dir/pulse/socket"
  mkdir -p "$d/home" "$d/config" "$d/runtime" "$d/state" || return 1
  # HOME and the runtime paths keep it away from any real session's files; as root it only warns
  # as long as --system is off.
  HOME="$d/home" XDG_CONFIG_HOME="$d/config" PULSE_RUNTIME_PATH="$d/runtime" \
    PULSE_STATE_PATH="$d/state" DBUS_SESSION_BUS_ADDRESS=disabled: \
    pulseaudio -n --daemonize=no --system=false --exit-idle-time=-1 --use-pid-file=false \
    --disallow-module-loading=false --log-target=stderr \
    --load="module-null-sink sink_name=qd_speakers rate=48000" \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$socket" \
    >>"$session_dir/pulse.log" 2>&1 &
  session_pulse_pid=$!
  session_pids+=($!)
  export PULSE_SERVER="unix:$socket"
  session_wait 15 pactl info || { session_log "pulseaudio did not start"; return 1; }
  pactl set-default-sink qd_speakers >/dev/null
}

# session_pulse_sink NAME: one more null sink on the PulseAudio daemon.
session_pulse_sink() {
  pactl load-module module-null-sink sink_name="$1" rate=48000 >/dev/null
}

# session_sway WIDTH HEIGHT: a headless sway (pixman, no background client of its own) with one
# output of that size; sets sway_socket (the Wayland socket's full path, for WAYLAND_DISPLAY) and
# sway_ipc. Sway refuses to run as root: under root it runs as nobody, in a runtime folder of its
# own that root can reach.
sway_socket="" sway_ipc="" sway_dir=""
session_sway() {
  sway_dir=$(mktemp -d /tmp/quillmere-sway.XXXXXX) || return 1
  local config="$sway_dir/config" drop=()
  printf 'swaybg_command -\noutput * resolution %sx%s\ndefault_border none\n' "$1" "$2" >"$config"
  chmod 644 "$config"
  if [ "$(id -u)" -eq 0 ]; then
    chown nobody "$sway_dir" || return 1
    drop=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  fi
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$sway_dir" XDG_RUNTIME_DIR="$sway_dir" \
    WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    "${drop[@]}" sway -c "$config" >"$session_dir/sway.log" 2>&1 &
  session_pids+=($!)
  sway_found() {
    sway_socket=$(find "$sway_dir" -maxdepth 1 -name 'wayland-*' ! -name '*.lock' | head -1)
    sway_ipc=$(find "$sway_dir" -maxdepth 1 -name 'sway-ipc.*' | head -1)
    [ -n "$sway_socket" ] && [ -n "$sway_ipc" ] && swaymsg -s "$sway_ipc" -t get_version
  }
  session_wait 30 sway_found || { session_log "sway did not start; see $session_dir/sway.log"; return 1; }
}

# session_track PID: stop this process too when the session ends.
session_track() { session_pids+=("$1"); }

# Stops everything started, newest first, by process id; removes the scratch folder.
session_stop() {
  local i pid
  for (( i = ${#session_pids[@]} - 1; i >= 0; i-- )); do
    pid=${session_pids[i]}
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  session_pids=()
  [ -n "$sway_dir" ] && rm -rf "$sway_dir"
  sway_dir=""
  [ -n "$session_dir" ] && rm -rf "$session_dir"
  session_dir=""
}
