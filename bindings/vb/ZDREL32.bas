Attribute VB_Name = "ZDREL32"
' BEGIN GENERATED from src/interface/signatures.list by bindings/generate.py
#If VBA7 Then
    Public Declare PtrSafe Function WEP Lib "ZDREL32.dll" (ByVal exitCode As Long) As Long
    Public Declare PtrSafe Function UP_RegisterProduct Lib "ZDREL32.dll" (ByVal product As String) As Long
    Public Declare PtrSafe Function UP_SetSpecificString Lib "ZDREL32.dll" (ByVal product As String, ByVal key As String, ByVal value As String) As Long
    Public Declare PtrSafe Function UP_GetSpecificString Lib "ZDREL32.dll" (ByVal product As String, ByVal key As String, ByVal text As String, ByVal length As Long, ByVal timestamp As LongPtr) As Long
    Public Declare PtrSafe Function UP_UnRegisterProduct Lib "ZDREL32.dll" (ByVal product As String) As Long
    Public Declare PtrSafe Function UP_GetNewestString Lib "ZDREL32.dll" (ByVal key As String, ByVal text As String, ByVal length As Long, ByVal product As String, ByVal productLength As Long) As Long
    Public Declare PtrSafe Function UP_GetNewestDate Lib "ZDREL32.dll" (ByVal key As String, ByRef first As Long, ByRef second As Long, ByRef third As Long, ByVal product As String, ByVal productLength As Long) As Long
    Public Declare PtrSafe Function UP_GetNewestDouble Lib "ZDREL32.dll" (ByVal key As String, ByRef number As Double, ByVal product As String, ByVal productLength As Long) As Long
    Public Declare PtrSafe Function UP_GetSpecificDate Lib "ZDREL32.dll" (ByVal product As String, ByVal key As String, ByRef first As Long, ByRef second As Long, ByRef third As Long, ByVal timestamp As LongPtr) As Long
    Public Declare PtrSafe Function UP_GetSpecificDouble Lib "ZDREL32.dll" (ByVal product As String, ByVal key As String, ByRef number As Double, ByVal timestamp As LongPtr) As Long
    Public Declare PtrSafe Function UP_SetSpecificDate Lib "ZDREL32.dll" (ByVal product As String, ByVal key As String, ByVal first As Long, ByVal second As Long, ByVal third As Long) As Long
    Public Declare PtrSafe Function UP_SetSpecificDouble Lib "ZDREL32.dll" (ByVal product As String, ByVal key As String, ByVal number As Double) As Long
    Public Declare PtrSafe Function UP_TimestampIsNewer Lib "ZDREL32.dll" (ByVal a As Long, ByVal b As Long) As Long
#Else
    Public Declare Function WEP Lib "ZDREL32.dll" (ByVal exitCode As Long) As Long
    Public Declare Function UP_RegisterProduct Lib "ZDREL32.dll" (ByVal product As String) As Long
    Public Declare Function UP_SetSpecificString Lib "ZDREL32.dll" (ByVal product As String, ByVal key As String, ByVal value As String) As Long
    Public Declare Function UP_GetSpecificString Lib "ZDREL32.dll" (ByVal product As String, ByVal key As String, ByVal text As String, ByVal length As Long, ByVal timestamp As Long) As Long
    Public Declare Function UP_UnRegisterProduct Lib "ZDREL32.dll" (ByVal product As String) As Long
    Public Declare Function UP_GetNewestString Lib "ZDREL32.dll" (ByVal key As String, ByVal text As String, ByVal length As Long, ByVal product As String, ByVal productLength As Long) As Long
    Public Declare Function UP_GetNewestDate Lib "ZDREL32.dll" (ByVal key As String, ByRef first As Long, ByRef second As Long, ByRef third As Long, ByVal product As String, ByVal productLength As Long) As Long
    Public Declare Function UP_GetNewestDouble Lib "ZDREL32.dll" (ByVal key As String, ByRef number As Double, ByVal product As String, ByVal productLength As Long) As Long
    Public Declare Function UP_GetSpecificDate Lib "ZDREL32.dll" (ByVal product As String, ByVal key As String, ByRef first As Long, ByRef second As Long, ByRef third As Long, ByVal timestamp As Long) As Long
    Public Declare Function UP_GetSpecificDouble Lib "ZDREL32.dll" (ByVal product As String, ByVal key As String, ByRef number As Double, ByVal timestamp As Long) As Long
    Public Declare Function UP_SetSpecificDate Lib "ZDREL32.dll" (ByVal product As String, ByVal key As String, ByVal first As Long, ByVal second As Long, ByVal third As Long) As Long
    Public Declare Function UP_SetSpecificDouble Lib "ZDREL32.dll" (ByVal product As String, ByVal key As String, ByVal number As Double) As Long
    Public Declare Function UP_TimestampIsNewer Lib "ZDREL32.dll" (ByVal a As Long, ByVal b As Long) As Long
#End If
' END GENERATED
