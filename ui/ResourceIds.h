#pragma once
// Numbers of the resources and controls that the resource script and the
// dialog share. Plain #defines, so that the resource compiler reads them too.
#define IDD_UPDATE_DIALOG 102
#define IDI_APPLICATION_ICON 128
#define IDC_PROGRESS 1003
#define IDC_UPDATE 1007
#define IDC_OPEN 1009
#define IDC_FILE_NAME 1010
#define IDC_CRC 1011
#define IDC_IMAGE_VERSION 1013
#define IDC_DEVICE_VERSION 1014
#define IDC_STATUS 1015
// Not in the script: the "Why?" link that the dialog makes beside the status
// line when it can check the system.
#define IDC_WHY_LINK 1016
// A manifest that the program does not run with: the context of its task dialogs.
#define IDR_TASK_DIALOG_MANIFEST 101
