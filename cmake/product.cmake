# What the product says about itself outside the code: licence, maintainer,
# one-sentence description. Read by the LV2 bundle's Turtle
# (framework/lv2/CMakeLists.txt) and the Debian package (packaging.cmake), so
# hosts and package managers show the same.
include_guard(GLOBAL)

set(MPC_PACKAGE_MAINTAINER "Tandrel <kelvophaser@tandrel.example>" CACHE STRING
  "Maintainer of the plug-in and the Debian package: Name <address>")
# SPDX identifier, the licence's URI for LV2 hosts, and its text for the
# package's copyright file (cmake/packaging/<identifier>.txt).
set(MPC_LICENSE MIT)
set(MPC_LICENSE_URI http://opensource.org/licenses/MIT)
set(MPC_COPYRIGHT "2026 Tandrel")
set(MPC_SUMMARY "stereo phaser audio effect, VST 2.x, LV2, VST3 and CLAP plug-in")
set(MPC_DESCRIPTION_SENTENCE
  "A stereo phaser: four or eight swept all-pass stages per channel with feedback, an LFO running free or following the host's tempo, and an equal-power dry/wet mix.")
