// Placeholder unit for a library folder that has no sources yet.
// It keeps the build graph whole while a subsystem is being written.
namespace korvane {
int empty_unit_marker = 0;
}
