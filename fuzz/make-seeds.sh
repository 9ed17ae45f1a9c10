#!/usr/bin/env bash
# Remakes the seed corpora under fuzz/corpus with the real producers: the minisign program,
# FFmpeg with the app's own arguments, curl as the HTTP client, the page's bridge encoder and the
# app's own writers. Needs the fuzz build (scripts/fuzz.sh) for fuzz_write_seeds.
# The seeds of read_receipt and payload_media are kept as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD/fuzz/corpus"
writer="$PWD/build-fuzz/fuzz/fuzz_write_seeds"
cmake --build build-fuzz --target fuzz_write_seeds >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT
fresh() { rm -rf "${root:?}/$1"; mkdir -p "${root}/$1"; echo "${root}/$1"; }

# minisign: the key setting (base64 of the .pub file), a line break, then a .minisig text over
# the bytes fuzz_minisign checks.
out="$(fresh minisign)"
minisign -G -W -p "${work}/key.pub" -s "${work}/key.sec" >/dev/null
printf 'Brindlecap fuzz installer\n' >"${work}/installer"
sign() { minisign -S -s "${work}/key.sec" -m "${work}/installer" -x "${work}/$1.minisig" "${@:2}" >/dev/null; }
sign versioned -t "version:0.2.0"
sign fields -t "timestamp:1767000000	file:installer	version:0.2.0"
sign default
sign legacy -l -t "version:0.2.0"
key="$(base64 -w0 "${work}/key.pub")"
for s in versioned fields default legacy; do
  { printf '%s\n' "${key}"; cat "${work}/${s}.minisig"; } >"${out}/${s}"
done
{ printf '%s\n' "${key}"; base64 -w0 "${work}/versioned.minisig"; } >"${out}/versioned-base64"
printf '%s' "${key}" >"${out}/key-only"

# Release manifests as the README describes them, with a real signature; versions, one a line.
out="$(fresh update_manifest)"
python3 - "${out}" "${work}/versioned.minisig" <<'PY'
import base64, json, sys
out, sig = sys.argv[1], open(sys.argv[2]).read()
url = 'https://127.0.0.1:8443/updates/Brindlecap_0.2.0_x64-setup.run'
seeds = {
    'platforms': {'version': '0.2.0', 'notes': 'Faster transfers.', 'pub_date': '2026-12-30T10:00:00Z',
                  'platforms': {'linux-x86_64': {'url': url, 'signature': sig},
                                'windows-x86_64': {'url': url.replace('.run', '.exe'), 'signature': sig}}},
    'platforms-base64': {'version': 'v0.2.0', 'pub_date': '2026-12-30T10:00:00.123+01:00',
                         'platforms': {'linux-x86_64': [url, base64.b64encode(sig.encode()).decode()]}},
    'flat': {'name': '0.2.0-rc.1+build.7', 'notes': None, 'pub_date': None, 'url': url, 'signature': sig},
    'array': ['0.2.0', 'notes', '2026-02-28T23:59:60z', None, url, sig],
}
for name, value in seeds.items():
    open(f'{out}/{name}', 'w').write(json.dumps(value, indent=1 if name == 'platforms' else None))
open(f'{out}/versions', 'w').write('1.0.0-alpha.1+001\n1.0.0-alpha.beta')
open(f'{out}/versions-numeric', 'w').write('18446744073709551615.0.0-rc.10\n18446744073709551615.0.0-rc.9')
PY

# Requests as curl sends them to the resource server, caught by a listener on the target's port;
# the file paths as the app writes them into preview URLs.
out="$(fresh resource_requests)"
key=8f2c4a6e0b1d3f5a7c9e1b3d5f7a9c0e2b4d6f8a0c2e4b6d8f0a2c4e6b8d0f2a
port=41234
small="$("${writer}" asset-url "" /tmp/brindlecap-fuzz-asset/sample.txt)"
large="$("${writer}" asset-url "" /tmp/brindlecap-fuzz-asset/video.mp4)"
catch() {  # NAME, then curl's arguments
  local name="$1"; shift
  rm -f "${work}/listening"
  python3 - "${out}/${name}" "${port}" "${work}/listening" <<'PY' &
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(sys.argv[2]))); s.listen(1)
open(sys.argv[3], 'w').close()
s.settimeout(10)
c, _ = s.accept(); c.settimeout(1); data = b''; answered = 0
try:
    while True:
        part = c.recv(65536)
        if not part: break
        data += part
        # An empty answer to each head, so curl sends the next request on this connection.
        while data.count(b'\r\n\r\n') > answered:
            c.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n'); answered += 1
except socket.timeout:
    pass
open(sys.argv[1], 'wb').write(data)
PY
  local listener=$!
  while [[ ! -e "${work}/listening" ]]; do sleep 0.05; done
  curl -s -m 2 --resolve "asset.localhost:${port}:127.0.0.1" \
    --resolve "receipt.localhost:${port}:127.0.0.1" "$@" >/dev/null || true
  wait "${listener}"
}
origin=(-H "Origin: brindlecap://localhost")
catch asset-get "${origin[@]}" "http://asset.localhost:${port}/${key}${small}"
catch asset-range "${origin[@]}" -r 100-4999 "http://asset.localhost:${port}/${key}${small}"
catch asset-suffix "${origin[@]}" -r -300 "http://asset.localhost:${port}/${key}${small}?t=1"
catch asset-head "${origin[@]}" -I "http://asset.localhost:${port}/${key}${small}"
catch asset-large "${origin[@]}" -r 67108000- "http://asset.localhost:${port}/${key}${large}"
catch receipt-get "${origin[@]}" "http://receipt.localhost:${port}/${key}/alice/00112233445566778899aabbccddeeff"
# Two requests on one kept-alive connection.
catch asset-two "${origin[@]}" "http://asset.localhost:${port}/${key}${small}" \
  --next "${origin[@]}" -r 0-0 "http://asset.localhost:${port}/${key}${large}"

# FFmpeg's PPM output of pictures, with the picture import's own arguments.
out="$(fresh ppm)"
ffmpeg -v error -y -f lavfi -i testsrc=size=16x12:rate=1 -frames:v 1 "${work}/a.png"
ffmpeg -v error -y -f lavfi -i testsrc2=size=40x30:rate=1 -frames:v 1 "${work}/b.jpg"
ffmpeg -v error -y -f lavfi -i color=c=red@0.5:size=1x1,format=rgba -frames:v 1 "${work}/c.png"
ffmpeg -v error -y -f lavfi -i testsrc=size=2000x40:rate=1 -frames:v 1 "${work}/wide.png"
avatar() {
  ffmpeg -nostdin -hide_banner -loglevel error -xerror -protocol_whitelist file -threads 1 \
    -max_pixels 16777216 -f "$2" -c:v "$3" -i "$1" -map 0:v:0 -an -sn -dn -map_metadata -1 \
    -map_chapters -1 -frames:v 1 -filter_threads 1 -vf "crop=w='if(lte(iw,8192)*lte(ih,8192),iw,0)':h=ih:exact=1,format=gbrap,premultiply=inplace=1:planes=7,format=rgb24,scale=w='max(1,round(iw*min(1,1024/max(iw,ih))))':h='max(1,round(ih*min(1,1024/max(iw,ih))))':flags=lanczos" \
    -threads 1 -pix_fmt rgb24 -c:v ppm -f image2pipe pipe:1
}
avatar "${work}/a.png" png_pipe png >"${out}/png-16x12.ppm"
avatar "${work}/b.jpg" jpeg_pipe mjpeg >"${out}/jpeg-40x30.ppm"
avatar "${work}/c.png" png_pipe png >"${out}/png-1x1.ppm"
avatar "${work}/wide.png" png_pipe png >"${out}/png-wide.ppm"

# FFmpeg's output while converting a video and a GIF, with the conversion's own arguments.
out="$(fresh ffmpeg_progress)"
ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=2.5 -f lavfi -i sine=duration=2.5 \
  -c:v libx264 -c:a aac -shortest "${work}/in.mp4"
ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=5:duration=1 "${work}/in.gif"
convert() {
  ffmpeg -nostdin -nostats -progress pipe:1 -n -hide_banner -loglevel info -protocol_whitelist file \
    -threads 2 -max_pixels 33554432 -f "$1" -i "$2" -map 0:V:0 -map_metadata -1 -map_metadata:s -1 \
    -map_chapters -1 -sn -dn -threads 2 -filter_threads 2 -fflags +bitexact -flags:v +bitexact "${@:3}"
}
convert mov "${work}/in.mp4" -map '0:a:0?' \
  -vf "scale=w='min(iw,1920)':h='min(ih,1080)':force_original_aspect_ratio=decrease:force_divisible_by=2" \
  -c:v libx264 -b:v 5M -pix_fmt nv12 -c:a aac -b:a 160k -f mp4 "${work}/out.mp4" \
  >"${out}/video-stdout" 2>"${out}/video-stderr"
convert gif "${work}/in.gif" -an \
  -vf "split[pixels][sample];[sample]palettegen=stats_mode=single[pal];[pixels][pal]paletteuse=new=1:dither=none" \
  -fps_mode passthrough -c:v gif -global_palette 0 -f gif "${work}/out.gif" \
  >"${out}/gif-stdout" 2>"${out}/gif-stderr"

# Sent-history records from the app's writer, plain and protected.
"${writer}" sent-records "$(fresh sent_record)"

# Command arguments from the page's bridge encoder; service bodies and frames as JSON.stringify.
ui/node_modules/.bin/vite-node fuzz/seeds/command_args.ts "$(fresh command_args)"
node fuzz/seeds/service_input.mjs "$(fresh service_input)"
echo "seeds written under ${root}"
