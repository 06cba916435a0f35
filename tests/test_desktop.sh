#!/bin/sh
# Makes the desktop that the programs the tests start see in place of the
# machine's, so that what is installed there changes no result:
#
#   DIR/share    their XDG_DATA_DIRS: the icons and the MIME type database
#                that GTK and WebKit draw and sniff with, and the settings
#                schemas compiled without the overrides that packages ship;
#                no desktop entries, MIME handlers or D-Bus services
#   DIR/config   their XDG_CONFIG_DIRS: empty, so no mimeapps.list, no GTK
#                settings and no autostart of the machine's
#
# A test that means a program to find a handler or a service brings its own.
#
#   tests/test_desktop.sh DIR
set -eu

dir=$1
next="$dir.new.$$"
rm -rf "$next"
mkdir -p "$next/share/glib-2.0/schemas" "$next/config"
for entry in icons mime; do
  if [ -e "/usr/share/$entry" ]; then ln -s "/usr/share/$entry" "$next/share/$entry"; fi
done
# Without their defaults' overrides, the schemas answer as their authors
# wrote them, whichever desktop's packages are installed.
for schema in /usr/share/glib-2.0/schemas/*.xml; do
  if [ -e "$schema" ]; then cp "$schema" "$next/share/glib-2.0/schemas/"; fi
done
glib-compile-schemas "$next/share/glib-2.0/schemas"
rm -rf "$dir"
mv "$next" "$dir"
