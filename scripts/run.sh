#!/usr/bin/env bash
# Starts the program; without a display it says so itself and stops.
exec "$1"
