/*
 * Follows the message box from opening to closing through the global g_messageBox. The quit
 * question is raised by a request, the notice by filling the struct directly; frames are then
 * drawn until the popup is up, and one of its buttons is clicked. Afterwards the tests check the
 * box, the popup and whether an exit was confirmed.
 */
#include "ui/windows/WindowTestSupport.h"

#include "app/CoreEntryPoints.h"

namespace {

using TavrinTest::WindowTest;

class MessageBoxTest : public WindowTest {
protected:
    // Runs frames until an appearing popup has its size and place.
    bool BoxPopupOpen(const char* id)
    {
        // The popup is asked about inside the frame, where ImGui can resolve its id. The answer of
        // the last of the three frames counts.
        bool open = false;
        ui->Frames(3, [&] {
            RenderMessageBox();
            open = ImGui::IsPopupOpen(id);
        });
        return open;
    }
};

TEST_F(MessageBoxTest, QuitQuestionConfirmsOnlyAfterThePopupAndCancelClearsTheBox)
{
    // The popup's id is the localized title, so the lookup uses the same text.
    const std::string quit = Tavrin::Localization::Get("app.quit");
    const auto draw = [] { RenderMessageBox(); };

    // Cancel: the box is emptied and closed, no exit is confirmed.
    Tavrin::RequestQuitConfirmation();
    ASSERT_TRUE(BoxPopupOpen(quit.c_str()));
    ui->Click(TavrinTest::ProbeCenter("message_box_cancel"), draw);
    EXPECT_FALSE(g_messageBox.open);
    EXPECT_TRUE(g_messageBox.title.empty() && g_messageBox.message.empty() && g_messageBox.actionLabel.empty());
    EXPECT_EQ(g_messageBox.action, 0);
    EXPECT_EQ(g_messageBox.kind, 0);
    EXPECT_FALSE(BoxPopupOpen(quit.c_str()));
    EXPECT_FALSE(Tavrin::HostShell::GetState().exitConfirmed);
    // Nothing is pending here, so the task seen after the confirm below comes from that click.
    EXPECT_FALSE(Tavrin::MainThreadTasks::HasPending());

    // Confirm: the exit is confirmed (a terminate request is posted) and the
    // box is gone.
    Tavrin::RequestQuitConfirmation();
    ASSERT_TRUE(BoxPopupOpen(quit.c_str()));
    ui->Click(TavrinTest::ProbeCenter("message_box_action"), draw);
    EXPECT_TRUE(Tavrin::HostShell::GetState().exitConfirmed);
    EXPECT_TRUE(Tavrin::MainThreadTasks::HasPending());
    EXPECT_FALSE(g_messageBox.open);
    EXPECT_FALSE(BoxPopupOpen(quit.c_str()));
}

TEST_F(MessageBoxTest, NoticeHasOnlyItsActionButtonAndConfirmsNothing)
{
    g_messageBox = AppMessageBox{"Saved", "The preset was saved.", "OK", kMessageBoxActionNotice,
                                 kMessageBoxKindSuccess, true};
    const auto draw = [] { RenderMessageBox(); };
    ASSERT_TRUE(BoxPopupOpen("Saved"));

    EXPECT_EQ(ItemProbe::Find("message_box_cancel"), nullptr) << "a notice has no cancel button";
    ui->Click(TavrinTest::ProbeCenter("message_box_action"), draw);
    // The notice's button closes the box but leaves the exit unconfirmed, unlike the same button
    // of the quit question.
    EXPECT_FALSE(g_messageBox.open);
    EXPECT_FALSE(BoxPopupOpen("Saved"));
    EXPECT_FALSE(Tavrin::HostShell::GetState().exitConfirmed);
}

} // namespace
