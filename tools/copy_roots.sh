#!/bin/sh
# Copies the two ISRG roots that the exchange's and the provisioning server's
# certificates chain to from Debian's ca-certificates (public certificates) into
# assets/certif/, where the build compiles them in. Run from the repository's root
# after `apt-get install ca-certificates`; commit the output.
set -eu
src=/usr/share/ca-certificates/mozilla
out=assets/certif
mkdir -p "$out"
cp "$src/ISRG_Root_X1.crt" "$out/isrgrootx1.pem"
cp "$src/ISRG_Root_X2.crt" "$out/isrg-root-x2.pem"
