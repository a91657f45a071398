#!/bin/sh
# Generates the three call sounds under assets/sounds/ from synthesised tones, so
# there is no recording and no licence to carry. Needs sox (with libsox-fmt-mp3) and
# oggenc (vorbis-tools); run from anywhere: tools/make_sounds.sh
# The output is committed (the same bytes on every run: no dither, fixed Ogg serials);
# neither the build nor the tests run this script.
#   outgoing_call.ogg          ring-back: 425 Hz, 1 s on and 3 s off, one cadence that
#                              the player loops
#   calm_incoming_ringtone.ogg incoming ring: a soft two-note chime every 3 s for
#                              60 s, the time a call rings unanswered; played once
#   hangup_sound.mp3           hang-up: three short 480 Hz beeps, under a second
set -eu

out="$(cd "$(dirname "$0")/.." && pwd)/assets/sounds"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
rate=48000

tone() { # file seconds frequency
    sox -R -D -n -r "$rate" -c 1 -b 16 "$1" synth "$2" sine "$3" fade q 0.01 "$2" 0.02 gain -8
}
silence() { # file seconds
    sox -R -D -n -r "$rate" -c 1 -b 16 "$1" trim 0 "$2"
}

# Ring-back.
tone "$work/rb_on.wav" 1.0 425
silence "$work/rb_off.wav" 3.0
sox -R -D "$work/rb_on.wav" "$work/rb_off.wav" "$work/ringback.wav"
oggenc -Q -s 1 -q 2 -o "$out/outgoing_call.ogg" "$work/ringback.wav"

# Incoming ring: one 3 s period (two notes that fade out, then quiet), twenty times.
sox -R -D -n -r "$rate" -c 1 -b 16 "$work/n1.wav" synth 0.45 sine 660 fade q 0.01 0.45 0.3 gain -10
sox -R -D -n -r "$rate" -c 1 -b 16 "$work/n2.wav" synth 0.7 sine 880 fade q 0.01 0.7 0.5 gain -10
silence "$work/gap.wav" 1.85
sox -R -D "$work/n1.wav" "$work/n2.wav" "$work/gap.wav" "$work/period.wav"
sox -R -D "$work/period.wav" "$work/incoming.wav" repeat 19 trim 0 60
oggenc -Q -s 2 -q 0 -o "$out/calm_incoming_ringtone.ogg" "$work/incoming.wav"

# Hang-up.
tone "$work/beep.wav" 0.2 480
silence "$work/beep_gap.wav" 0.1
sox -R -D "$work/beep.wav" "$work/beep_gap.wav" "$work/beep.wav" "$work/beep_gap.wav" "$work/beep.wav" \
    "$work/hangup.wav"
sox -R -D "$work/hangup.wav" -C 64 "$out/hangup_sound.mp3"

ls -l "$out"
