// The list of libraries loaded when first called, for a program linked without stubs: none. The
// generated stubs define their own list, and this one is then never linked.
extern "C" {
__attribute__((visibility("hidden"))) extern const char quav_lazy_names[];
const char quav_lazy_names[] = "";
}
