# Sourced by the scripts that run Node: puts the build's own Node.js and npm (scripts/node, installed
# by scripts/deps.sh) first on PATH, so every machine builds and tests with the same runtime whatever
# Node it carries itself. The Makefile puts the same folder first for its recipes.
KIVORA_NODE_BIN="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/node/node_modules/.bin"
case ":$PATH:" in
  *":$KIVORA_NODE_BIN:"*) ;;
  *) PATH="$KIVORA_NODE_BIN:$PATH" ;;
esac
export PATH
