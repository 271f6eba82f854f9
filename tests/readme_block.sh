#!/usr/bin/env bash
# Prints the first fenced code block of a Markdown file whose text matches
# an awk regular expression: a recipe as the README writes it, for a test
# to run. Prints nothing where no block matches.
#   tests/readme_block.sh FILE REGEX
awk -v want="$2" '/^```/ { if (inside) { if (block ~ want) { printf "%s", block; exit }
                                         inside = 0; next }
                           inside = 1; block = ""; next }
                  inside { block = block $0 "\n" }' "$1"
