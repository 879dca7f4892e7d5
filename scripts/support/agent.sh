# Sourced by the scripts that run the real agent: the executable to run, as an absolute path. It is
# PENDULITE_AGENT when set, else the given preset's build, built first when it is not there yet.
agent_executable() {
  local preset=$1
  local agent=${PENDULITE_AGENT:-build/$preset/desktop/pendulite}
  if [[ ! -x "$agent" ]]; then
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target pendulite >&2
  fi
  realpath "$agent"
}
