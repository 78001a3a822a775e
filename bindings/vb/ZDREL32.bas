Attribute VB_Name = "ZDREL32"
' zdrel32 for Visual Basic 6 and VBA: the thirteen functions of ZDREL32.dll
' as they are exported, and a thin layer over them that sizes the buffers and
' gives Booleans.
'
' Import this module into the project (File > Import File) and ship
' ZDREL32.dll beside the program or the document: the 32-bit module for VB6
' and 32-bit Office, the 64-bit one for 64-bit Office (VBA7 and PtrSafe).
' The functions are bound by name; to bind one by ordinal, write
' Alias "#N" after Lib "ZDREL32.dll" (2 UP_RegisterProduct, 3
' UP_SetSpecificString, 4 UP_GetSpecificString, 7 UP_UnRegisterProduct, 9
' UP_GetNewestString, 10 UP_GetNewestDate, 11 UP_GetNewestDouble, 12
' UP_GetSpecificDate, 13 UP_GetSpecificDouble, 14 UP_SetSpecificDate, 15
' UP_SetSpecificDouble, 16 UP_TimestampIsNewer; 1 is WEP).
'
' Visual Basic hands a String ByVal to the module as an ANSI copy, in the
' system's code page, and copies it back after the call: a text buffer is a
' String of its length made beforehand (String$(256, vbNullChar)), and
' vbNullString is a null pointer, which skips an optional product buffer.
' An optional timestamp is a pointer: VarPtr(timestamp), or 0 to skip it.
' Results are 1 for success (for a query: a value was found) and 0
' otherwise; a call that returns 0 has written none of its outputs.
' Timestamps are unsigned in the library: after 2038 a Long reads them as
' negative numbers.
Option Explicit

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

' A stored value is at most 255 bytes, so the first buffer nearly always
' fits; a hand-edited profile may hold longer product names.
Private Const FirstBufferSize As Long = 256
Private Const LargestBufferSize As Long = 1048576

Public Function RegisterProduct(ByVal product As String) As Boolean
    RegisterProduct = UP_RegisterProduct(product) = 1
End Function

Public Function UnRegisterProduct(ByVal product As String) As Boolean
    UnRegisterProduct = UP_UnRegisterProduct(product) = 1
End Function

Public Function SetSpecificString(ByVal product As String, ByVal key As String, ByVal value As String) As Boolean
    SetSpecificString = UP_SetSpecificString(product, key, value) = 1
End Function

Public Function SetSpecificDouble(ByVal product As String, ByVal key As String, ByVal number As Double) As Boolean
    SetSpecificDouble = UP_SetSpecificDouble(product, key, number) = 1
End Function

Public Function SetSpecificDate(ByVal product As String, ByVal key As String, _
                                ByVal first As Long, ByVal second As Long, ByVal third As Long) As Boolean
    SetSpecificDate = UP_SetSpecificDate(product, key, first, second, third) = 1
End Function

' False when the product is not enrolled or the entry is missing or empty.
Public Function GetSpecificString(ByVal product As String, ByVal key As String, _
                                  ByRef value As String, ByRef timestamp As Long) As Boolean
    Dim buffer As String, size As Long, stamp As Long
    size = FirstBufferSize
    Do
        buffer = String$(size, vbNullChar)
        If UP_GetSpecificString(product, key, buffer, size, VarPtr(stamp)) = 0 Then Exit Function
        If Not MayBeCut(buffer) Then Exit Do
        size = size * 2
    Loop
    value = TextOf(buffer)
    timestamp = stamp
    GetSpecificString = True
End Function

' A text that is not a number reads as 0 and True.
Public Function GetSpecificDouble(ByVal product As String, ByVal key As String, _
                                  ByRef number As Double, ByRef timestamp As Long) As Boolean
    GetSpecificDouble = UP_GetSpecificDouble(product, key, number, VarPtr(timestamp)) = 1
End Function

Public Function GetSpecificDate(ByVal product As String, ByVal key As String, ByRef first As Long, _
                                ByRef second As Long, ByRef third As Long, ByRef timestamp As Long) As Boolean
    Dim stamp As Long
    If UP_GetSpecificDate(product, key, first, second, third, VarPtr(stamp)) = 0 Then Exit Function
    timestamp = stamp
    GetSpecificDate = True
End Function

' The newest value under key among enrolled products, and who stored it.
Public Function GetNewestString(ByVal key As String, ByRef value As String, ByRef product As String) As Boolean
    Dim buffer As String, productBuffer As String, size As Long
    size = FirstBufferSize
    Do
        buffer = String$(size, vbNullChar)
        productBuffer = String$(size, vbNullChar)
        If UP_GetNewestString(key, buffer, size, productBuffer, size) = 0 Then Exit Function
        If Not (MayBeCut(buffer) Or MayBeCut(productBuffer)) Then Exit Do
        size = size * 2
    Loop
    value = TextOf(buffer)
    product = TextOf(productBuffer)
    GetNewestString = True
End Function

Public Function GetNewestDouble(ByVal key As String, ByRef number As Double, ByRef product As String) As Boolean
    Dim productBuffer As String, size As Long, found As Double
    size = FirstBufferSize
    Do
        productBuffer = String$(size, vbNullChar)
        If UP_GetNewestDouble(key, found, productBuffer, size) = 0 Then Exit Function
        If Not MayBeCut(productBuffer) Then Exit Do
        size = size * 2
    Loop
    number = found
    product = TextOf(productBuffer)
    GetNewestDouble = True
End Function

Public Function GetNewestDate(ByVal key As String, ByRef first As Long, ByRef second As Long, _
                              ByRef third As Long, ByRef product As String) As Boolean
    Dim productBuffer As String, size As Long, a As Long, b As Long, c As Long
    size = FirstBufferSize
    Do
        productBuffer = String$(size, vbNullChar)
        If UP_GetNewestDate(key, a, b, c, productBuffer, size) = 0 Then Exit Function
        If Not MayBeCut(productBuffer) Then Exit Do
        size = size * 2
    Loop
    first = a: second = b: third = c
    product = TextOf(productBuffer)
    GetNewestDate = True
End Function

Public Function TimestampIsNewer(ByVal a As Long, ByVal b As Long) As Boolean
    TimestampIsNewer = UP_TimestampIsNewer(a, b) = 1
End Function

' The library copies at most length - 1 bytes: a full buffer may hold a cut text.
Private Function MayBeCut(ByVal buffer As String) As Boolean
    MayBeCut = Mid$(buffer, Len(buffer) - 1, 1) <> vbNullChar And Len(buffer) < LargestBufferSize
End Function

Private Function TextOf(ByVal buffer As String) As String
    TextOf = Left$(buffer, InStr(buffer & vbNullChar, vbNullChar) - 1)
End Function
