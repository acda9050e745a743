// Process-wide facts of the platform layer.
namespace platform {
// Device resolution assumed by every drawing surface (logical pixels per inch).
int ScreenDpi() { return 96; }
}  // namespace platform
