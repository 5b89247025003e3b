// Velmora: cuts pictures into vertical strips saved as numbered BMP files.
#include "app/Unit1.h"
#include "platform/widgets/Forms.h"

int main(int argc, char* argv[]) {
  TApplication application(argc, argv);
  try {
    application.Initialize();
    application.SetTitle("Velmora");
    application.CreateForm<TForm1>();
    application.Run();
  } catch (...) {
    application.ShowException(std::current_exception());
  }
  return 0;
}
