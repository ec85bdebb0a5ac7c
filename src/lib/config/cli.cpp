/*
 * Decides from the arguments alone whether the program runs, prints something and ends, or reports
 * a usage error. parse goes over them twice, first for version and help, then for unknown options,
 * and returns the text and exit code for the caller to print and use.
 */
#include "lib/config/cli.h"

#include "lib/links/links.h"
#include "lib/links/scan_request.h"

namespace kivora::cli {
namespace {

std::string help_text(std::string_view product) {
  return "Aufruf: kivora [--minimized] [kivora://LINK | --scan URL | --scan DATEI.eml | --scan-clipboard]\n\n" + std::string(product) +
         " — Phishing- und Newsletter-Schutz: zeigt, was der Dienst in deinen Postfächern findet, und warnt\n"
         "bei jeder neuen gefährlichen Mail, auch wenn das Fenster geschlossen ist.\n\n"
         "Optionen:\n"
         "  --minimized        startet ohne Fenster im Hintergrund (so startet der Autostart-Eintrag)\n"
         "  --scan URL         öffnet den Scanner mit diesem Link, bereit zum Prüfen\n"
         "  --scan DATEI.eml   öffnet den Scanner mit dieser gespeicherten Mail\n"
         "  --scan-clipboard   öffnet den Scanner mit dem Link aus der Zwischenablage\n"
         "  --version          zeigt die Version und endet\n"
         "  --help             zeigt diese Hilfe und endet\n\n"
         "Läuft Kivora schon, bringt ein weiterer Start das Fenster nach vorn und gibt den Link weiter.\n\n"
         "Umgebung:\n"
         "  KIVORA_SERVICE_URL   Adresse des Dienstes: https://… oder http:// auf dieser Maschine\n"
         "  KIVORA_UPDATE_URL    Adresse des Update-Manifests, ebenso\n";
}

}  // namespace

Parsed parse(const std::vector<std::string>& argv, std::string_view product, std::string_view version) {
  // Version and help win wherever they stand, even beside an unknown option or as the value of
  // --scan. Index 0 is the program's name and is skipped.
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a == "--version") return {Action::version, std::string(product) + " " + std::string(version) + "\n", 0};
    if (a == "--help" || a == "-h") return {Action::help, help_text(product), 0};
  }
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a == kScanFlag) {
      // Only the presence of a value is checked here, not whether it is a link or a file.
      if (i + 1 == argv.size()) return {Action::usage_error, "kivora: --scan braucht einen Link oder eine Datei\nMehr mit: kivora --help\n", 2};
      ++i;  // its value may begin with "-" as a file name may
      continue;
    }
    // The "--scan=" form carries its value in the same argument, so no further one is skipped.
    if (a == kScanClipboardFlag || a.rfind(std::string(kScanFlag) + "=", 0) == 0) continue;
    // A lone "-" passes, as does anything without a leading dash.
    if (a.size() > 1 && a[0] == '-' && a != kMinimizedFlag)
      return {Action::usage_error, "kivora: unbekannte Option „" + a + "\"\nMehr mit: kivora --help\n", 2};
  }
  // The default Parsed means run, with no text and exit code 0.
  return {};
}

}  // namespace kivora::cli
