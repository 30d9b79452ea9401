// Stage outlines drawn in a real GL context (Mesa's software GL), read back with glReadPixels.
#include "vantrel/gui/macroStage/primitiveDrawable.h"

#include <gtest/gtest.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>

#include "guiWait.h"

using namespace vantrel::gui;
using vantrel::testsupport::pumpUntil;

namespace {

TEST(PrimitiveDrawable, OutlinesAreDrawnAndUnknownKindsSkipped) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "outlines", wxPoint(20, 20), wxSize(200, 200));
  auto* canvas = new wxGLCanvas(frame, wxID_ANY, nullptr, wxPoint(0, 0), wxSize(100, 100));
  // Drawn once the canvas has been exposed: under a window manager the frame is mapped (and its
  // drawable sized) only after the manager has placed it.
  int paints = 0;
  canvas->Bind(wxEVT_PAINT, [&](wxPaintEvent&) {
    wxPaintDC dc(canvas);
    ++paints;
  });
  frame->Show();
  ASSERT_TRUE(pumpUntil([&] { return canvas->IsShownOnScreen() && paints > 0; }));
  {
    wxGLContext context(canvas);
    ASSERT_TRUE(canvas->SetCurrent(context));
    glViewport(0, 0, 100, 100);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 100, 0, 100, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glColor3f(1, 1, 1);

    PrimitiveCache cache;
    const std::vector<std::string> lines{"r 50.5 50.5 40 40", "x 1 2 3", "c 50.5 50.5 10"};
    EXPECT_EQ(cache.renderAll(lines), 2);
    EXPECT_EQ(cache.get("x 1 2 3"), nullptr);
    // Drawn again from the same buffers.
    PrimitiveDrawable* square = cache.get(lines[0]);
    EXPECT_EQ(cache.renderAll(lines), 2);
    EXPECT_EQ(cache.get(lines[0]), square);
    glFinish();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    glReadBuffer(GL_BACK);
    unsigned char rgba[100 * 100 * 4];
    glReadPixels(0, 0, 100, 100, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    auto lit = [&](int x, int y) { return rgba[(y * 100 + x) * 4] > 128; };
    auto litNear = [&](int x, int y) { return lit(x - 1, y) || lit(x, y) || lit(x + 1, y); };
    EXPECT_TRUE(litNear(30, 50));   // the square's left side
    EXPECT_TRUE(litNear(70, 50));   // its right side
    EXPECT_TRUE(litNear(60, 50));   // the circle's rightmost point
    EXPECT_FALSE(litNear(50, 50));  // inside both outlines
    EXPECT_FALSE(litNear(10, 10));  // outside both
  }
  frame->Destroy();
  pumpUntil([] { return wxTopLevelWindows.empty(); }, std::chrono::seconds(5));
}

}  // namespace
