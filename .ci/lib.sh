# Sourced by the CI jobs for what they all do the same way.

# Installs Debian packages (with any apt-get install options first) when the
# job runs as root on a system with apt-get, as CI does on a fresh machine;
# anywhere else what the job needs must be there already. The package lists
# are fetched once per job.
ci_install() {
  if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null; then
    return 0
  fi
  export DEBIAN_FRONTEND=noninteractive
  if [ -z "${ci_lists_fetched:-}" ]; then
    apt-get update -qq
    ci_lists_fetched=1
  fi
  apt-get install -y -qq "$@" >/dev/null
}

# What every build compiles and tests with (libedit-dev: line editing in
# xbf-debug, whose terminal tests then cover it).
ci_packages=(g++ cmake make libgtest-dev libedit-dev)
