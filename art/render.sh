#!/bin/sh
# Regenerates assets/images/*.png and assets/velkLogo.ico from the SVG sources here.
# Needs rsvg-convert (Debian package librsvg2-bin) and python3; fonts: fonts-dejavu-core.
# The icons in assets/icons/ are plain SVG and are their own sources.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
img="$here/../assets/images"
mkdir -p "$img"

render() { # source-name output-name width height
    rsvg-convert -w "$3" -h "$4" "$here/$1.svg" -o "$img/$2.png"
    echo "$2.png ${3}x${4}"
}

render ic32notice          ic32notice           64   64
render ic24velkToken       ic24velkToken        48   48
render ic20setting         ic20setting          40   40
render logo                logo                 56   56
render logo                logo_large          256  256
render metaMask            metaMask             96   96
render google              google               96   96
render bannerMainTrailer   bannerMainTrailer  1366  768
render bannerListDefault   bannerListDefault   736  186
render bannerSideLeftBase  bannerSideLeftBase  648 1302
render bannerSideLeftEffect bannerSideLeftEffect 370 372
render profileSample       profileSample       128  128

python3 "$here/make_ico.py" "$img/logo_large.png" "$here/../assets/velkLogo.ico"
echo "velkLogo.ico 256x256"
