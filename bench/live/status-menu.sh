# Shell functions that drive the wallpaper's status menu over the session bus as a panel does
# (com.canonical.dbusmenu). Source this file; find_menu sets menu_conn and menu_path, which the
# other functions use.

# gdbus escapes the labels outside a UTF-8 locale.
bus_call() { LC_ALL=C.UTF-8 gdbus call --session "$@" 2>/dev/null; }

# find_menu PID: finds the bus connection of process PID and its status item's menu.
find_menu() {
  local name
  for name in $(bus_call -d org.freedesktop.DBus -o /org/freedesktop/DBus \
                  -m org.freedesktop.DBus.ListNames | grep -oP "':[0-9.]+'" | tr -d "'"); do
    if bus_call -d org.freedesktop.DBus -o /org/freedesktop/DBus \
         -m org.freedesktop.DBus.GetConnectionUnixProcessID "$name" | grep -q "uint32 $1,"; then
      menu_conn=$name
      menu_path=$(bus_call -d "$name" -o /StatusNotifierItem -m org.freedesktop.DBus.Properties.Get \
                    org.kde.StatusNotifierItem Menu | grep -oP "objectpath '\K[^']+")
      [ -n "$menu_path" ] && return 0
    fi
  done
  return 1
}

# "--": otherwise gdbus takes the -1 for an option.
layout() { bus_call -d "$menu_conn" -o "$menu_path" -m com.canonical.dbusmenu.GetLayout -- 0 -1 '[]'; }
menu_fps() { layout | grep -oP '帧率：\K[0-9]+' | head -1; }
menu_state() { layout | grep -oP '状态：\K[^'"'"']+' | head -1; }
# menu_has LABEL: the menu shows an item with this label.
menu_has() { layout | grep -qF "'label': <'$1'>"; }

# click LABEL: clicks the item with this label (dbusmenu item ids are positions, not labels).
click() {
  local id
  id=$(layout | grep -oP "\(\K[0-9]+(?=, \{[^}]*'label': <'$1'>)" | head -1)
  [ -n "$id" ] || { session_log "no menu item '$1'"; return 1; }
  bus_call -d "$menu_conn" -o "$menu_path" -m com.canonical.dbusmenu.Event "$id" clicked '<int32 0>' 0 >/dev/null
}
