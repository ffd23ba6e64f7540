# shellcheck shell=bash
# Shell functions shared by the soak run and the device-loss bench: the private desktop both run the
# program on, the program started there with its debug interface, and readings of that interface.
# Source tools/headless-session.sh and bench/live/status-menu.sh first; needs root (the source
# tree) and tools (the build's bench/live folder).

# Every condition the scripts wait for is given this long: at least five times what a loaded
# two-core machine needs, so only a thing that never happens fails.
deadline_s=30

# stamp: REPLY is now, in ms since the epoch, without a fork.
stamp() { REPLY=$(( ${EPOCHREALTIME/./} / 1000 )); }

# soak_desktop WIDTH HEIGHT: TigerVNC's X server (RandR monitors really come and go) with openbox,
# a private session bus, a private bus standing in for the system bus (logind), and a private
# PulseAudio daemon with two null sinks, qd_speakers (the default) and qd_headphones, the default
# one playing generated music without end.
soak_desktop() {
  session_begin && session_tigervnc "$1" "$2" && session_openbox && session_bus &&
    session_system_bus && session_pulse && session_pulse_sink qd_headphones || return 1
  local music="$session_dir/music.wav"
  "$root/bench/live/make-music" "$music" 32 || return 1
  # The player follows the default sink as any stream without a chosen device does, and comes back
  # after the audio server is restarted.
  ( while :; do paplay "$music" 2>/dev/null || sleep 0.5; done ) &
  session_track $!
}

# start_program PROGRAM LOG: the program with its debug interface; sets pid, and start_ms to the
# moment it was started; returns once its first frame is lit and its status menu is on the bus
# (menu_conn, menu_path).
start_program() {
  stamp; start_ms=$REPLY
  # The stand-in logind's Lock and Unlock name no real session.
  env -u XDG_SESSION_ID QUILLMERE_DEBUG_BUS=1 "$1" >"$2" 2>&1 &
  pid=$!
  "$tools/first-frame" "Quillmere Wallpaper:" 120 >/dev/null || { session_log "no first frame"; return 1; }
  menu_conn="" menu_path=""
  session_wait "$deadline_s" find_menu "$pid" ||
    { session_log "the status menu did not appear on the session bus"; return 1; }
}

# counters: sets c_frames, c_devices, c_level and c_heap (bytes) from the program's debug interface.
# Empty values when the call fails, so no check takes an old reading for a new one.
counters() {
  local reply
  c_frames="" c_devices="" c_level="" c_heap=""
  reply=$(gdbus call --session -d sh.quillmere.dezaz -o /sh/quillmere/dezaz \
            -m sh.quillmere.dezaz.Debug.Counters 2>/dev/null) || return 1
  # (uint64 F, uint64 D, L, uint32 B, uint64 P, uint64 H)
  read -r _ c_frames _ c_devices c_level _ _ _ _ _ c_heap <<<"${reply//[(),]/}"
  [ -n "$c_heap" ]
}

force_device_loss() {
  gdbus call --session -d sh.quillmere.dezaz -o /sh/quillmere/dezaz \
    -m sh.quillmere.dezaz.Debug.ForceDeviceLoss >/dev/null
}

# resident_kb: the program's resident memory (VmRSS) in KiB.
resident_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null; }

# stop_program: SIGTERM, then the exit status in program_status ("none within N s" when it did
# not end, and it is killed).
stop_program() {
  kill -TERM "$pid"
  local i
  for (( i = 0; i < deadline_s * 10 * 2; i++ )); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    session_log "the program did not end within $(( deadline_s * 2 )) s of SIGTERM"
    kill -KILL "$pid"
    wait "$pid"
    program_status="none within $(( deadline_s * 2 )) s"
  else
    wait "$pid"; program_status=$?
  fi
  pid=""
}
