// Placeholder translation unit until the writer lands.
namespace corvex_logs {
int library_version() { return 1; }
} // namespace corvex_logs
