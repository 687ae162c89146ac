# What the scripts build with. Source it from the source folder:
#   build_preset PRESET [TARGET...]   configures PRESET quietly and builds it (or its TARGETs)
# with as many jobs as cores, unless CMAKE_BUILD_PARALLEL_LEVEL says otherwise (cmake reads it).
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

build_preset() {
    local preset=$1
    shift
    cmake --preset "$preset" >/dev/null
    if [[ $# -gt 0 ]]; then
        cmake --build --preset "$preset" --target "$@"
    else
        cmake --build --preset "$preset"
    fi
}
